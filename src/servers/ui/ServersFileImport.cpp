#include "servers/ui/ServersFileImport.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include "QsLog/QsLog.h"
#include "app/StartupArguments.h"
#include "engine/NntpServer.h"
#include "engine/ServersConfiguration.h"
#include "servers/ServersExportFile.h"
#include "servers/ServersXmlReader.h"
#include "servers/ui/DialogImportExportServers.h"
#include "uicommon/AsideWork.h"
#include "uicommon/MessageBoxSeam.h"

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("MainWindow", text);
}

}  // namespace

bool ServersFileImport::run(QWidget* parent, const QString& path, int flags, bool haveServers,
                            const AddServers& add, ServersConfiguration* store)
{
    const bool silent = flags & StartupArguments::Silent;
    const quint64 failuresBefore = store->serverWriteFailures();
    QStringList refused;
    const QString absolute = QFileInfo(path).absoluteFilePath();
    // Fetched on a thread of its own: a disk busy with a download's data, or
    // a share far away, must not freeze the window.
    QByteArray content;
    AsideWork::run([&]() {
        if (!ServersXmlReader::load(absolute, &content))
            content.clear();
    });
    const QList<NntpServer*> read = ServersExportFile::readContent(content, absolute, &refused);
    if (!silent)
        DialogImportExportServers::showRefused(parent, refused);
    if (read.isEmpty()) {
        QLOG_ERROR() << "No server could be read from" << StartupArguments::maskPassword(path);
        if (!silent)
            MessageBoxSeam::critical(parent, tr("Gravelwick+"),
                                     tr("An error occured while importing the Gravelwick+ Servers file"));
        return false;
    }

    if (!haveServers) {
        // A first server list is taken whole, without asking.
        add(read, quint16(flags));
    } else {
        QList<NntpServer*> chosen = read;
        bool accepted = true;
        if (!silent) {
            DialogImportExportServers dialog(parent);
            dialog.setServers(read, true);
            dialog.setWindowFlags(Qt::Sheet);
            accepted = dialog.exec() == QDialog::Accepted;
            chosen = accepted ? dialog.selectedServers() : QList<NntpServer*>();
        }
        if (accepted && chosen.isEmpty()) {
            if (!silent)
                MessageBoxSeam::information(parent, tr("Gravelwick+"),
                                            tr("You must select at least one server to import."));
            qDeleteAll(read);
            return false;
        }
        if (!accepted) {
            // Cancelled is no failure, but nothing was imported: the file
            // stays where it is, whatever -delgwp asked.
            qDeleteAll(read);
            return true;
        }
        add(chosen, quint16(flags));
        if (!silent)
            MessageBoxSeam::information(parent, tr("Gravelwick+"), tr("Servers successfully imported."));
    }
    qDeleteAll(read);
    if (flags & StartupArguments::DeleteServersFile) {
        // The file may be the only copy of these servers until their records
        // are written: a save that fails (a full disk) leaves it in place.
        store->afterServerWrites(failuresBefore, [absolute](bool saved) {
            if (!saved) {
                QLOG_WARN() << "The servers file is kept: the imported servers could not be saved:"
                            << StartupArguments::maskPassword(absolute);
            } else if (!QFile::remove(absolute)) {
                QLOG_WARN() << "The servers file could not be deleted:"
                            << StartupArguments::maskPassword(absolute);
            }
        });
    }
    return true;
}
