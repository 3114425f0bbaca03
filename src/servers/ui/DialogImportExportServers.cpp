/*
 * Runs the import and the export of servers around one modal check-list. An import picks a file,
 * readAnyServersFile loads and parses it and hands the result through a callback to
 * chooseAndImport, which fills the list with setServers, runs the dialog, emits the checked
 * servers and deletes everything read. An export picks the target first, fills the same list and
 * writes copies of the checked servers. Both flows share m_servers: list items hold positions in
 * it, so it has to stay unchanged while the list is shown.
 */
#include "servers/ui/DialogImportExportServers.h"

#include <QFileInfo>
#include <QPointer>
#include <QPushButton>

#include <memory>
#include <vector>

#include "engine/NntpServer.h"
#include "servers/OldServersFile.h"
#include "servers/ServersExportFile.h"
#include "servers/ServersXmlReader.h"
#include "ui_DialogImportExportServers.h"
#include "uicommon/AsideWork.h"
#include "uicommon/MessageBoxSeam.h"

DialogImportExportServers::DialogImportExportServers(QWidget* parent)
    : QDialog(parent), ui(new Ui_DialogImportExportServers)
{
    ui->setupUi(this);
    // Hidden until setServers knows the direction; the choice has a meaning only for an export.
    ui->checkBoxExportPasswords->hide();
    connect(ui->buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(ui->buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(ui->listWidgetServers, &QListWidget::itemSelectionChanged, this,
            &DialogImportExportServers::itemSelectionChanged);
    connect(ui->checkBoxExportPasswords, &QCheckBox::toggled, this,
            &DialogImportExportServers::passwordsToggled);
}

DialogImportExportServers::~DialogImportExportServers()
{
    delete ui;
}

// The position is stored with each item because rows and positions drift apart once a locked
// server is skipped: for A, a locked B and C, rows 0 and 1 carry positions 0 and 2.
void DialogImportExportServers::setServers(const QList<NntpServer*>& servers, bool import)
{
    if (import) {
        setWindowTitle(tr("Import Servers"));
        ui->labelSelectServers->setText(tr("Select Servers to import"));
    } else {
        setWindowTitle(tr("Export Servers"));
        ui->labelSelectServers->setText(tr("Select Servers to export"));
    }
    m_export = !import;
    ui->checkBoxExportPasswords->setVisible(m_export);
    // Unticked on each call, so agreeing once to clear-text passwords does not carry over to the
    // next list.
    ui->checkBoxExportPasswords->setChecked(false);
    m_servers = servers;
    ui->listWidgetServers->clear();
    for (int i = 0; i < m_servers.size(); ++i) {
        const NntpServer* server = m_servers[i];
        if (server->isLocked)
            continue;
        auto* item = new QListWidgetItem(QIcon(QStringLiteral(":/images/server.png")), server->nickname,
                                         ui->listWidgetServers);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Checked);
        item->setData(Qt::UserRole, i);
    }
}

// Follows the current row, not the check marks. Without a current item, or with a position outside
// m_servers, the fields keep what they showed.
void DialogImportExportServers::itemSelectionChanged()
{
    const QListWidgetItem* item = ui->listWidgetServers->currentItem();
    if (!item)
        return;
    bool ok = false;
    const int i = item->data(Qt::UserRole).toInt(&ok);
    if (!ok || i < 0 || i >= m_servers.size())
        return;
    const NntpServer* server = m_servers[i];
    ui->lineEditServerAddress->setText(server->serverAddress);
    ui->lineEditServerPort->setText(QString::number(server->serverPort));
    ui->lineEditServerNbConnections->setText(QString::number(server->serverNbConnections));
    ui->lineEditServerLogin->setText(server->login);
}

// Walks the rows but resolves each through its stored position, so a locked server, which has no
// row, cannot be in the result.
QList<NntpServer*> DialogImportExportServers::selectedServers() const
{
    QList<NntpServer*> selected;
    for (int row = 0; row < ui->listWidgetServers->count(); ++row) {
        const QListWidgetItem* item = ui->listWidgetServers->item(row);
        if (item->checkState() != Qt::Checked)
            continue;
        bool ok = false;
        const int i = item->data(Qt::UserRole).toInt(&ok);
        if (ok && i >= 0 && i < m_servers.size())
            selected.append(m_servers[i]);
    }
    return selected;
}

bool DialogImportExportServers::includePasswords() const
{
    // The box alone is not enough: on an import the answer is false whatever its state.
    return m_export && ui->checkBoxExportPasswords->isChecked();
}

// Runs on each change of the box. Answering No unticks it, which calls this slot again with false;
// the first test ends that call, so the question is not asked twice.
void DialogImportExportServers::passwordsToggled(bool on)
{
    if (!on)
        return;
    const bool sure = MessageBoxSeam::question(
            this, tr("Gravelwick+"),
            tr("The passwords will be written to the file in clear text: anyone who can read the file can "
               "use your accounts.\nInclude the passwords?"));
    if (!sure)
        ui->checkBoxExportPasswords->setChecked(false);
}

QWidget* DialogImportExportServers::boxParent()
{
    // The boxes belong to the window that opened the settings dialog.
    QWidget* opener = parentWidget();
    // Falls back step by step: the opener's parent, then the opener itself, then this dialog when
    // it has no parent.
    if (opener && opener->parentWidget())
        return opener->parentWidget();
    return opener ? opener : this;
}

// Goes to the current format's reader whatever the suffix; readAnyServersFile is the one that
// chooses between the two formats.
QList<NntpServer*> DialogImportExportServers::readServersFile(const QString& path)
{
    return ServersExportFile::read(path);
}

void DialogImportExportServers::readAnyServersFile(const QString& path, const OldPasswordConverter& converter,
                                                   const ReadDone& done)
{
    const QFileInfo info(path);
    const QString absolute = info.absoluteFilePath();
    // Only what follows the last dot counts: a.GWS is an old file, a.gws.gwp is not.
    const bool old = info.suffix().toUpper() == QLatin1String("GWS");
    // Fetched on a thread of its own: a disk busy with a download's data, or
    // a share far away, must not freeze the window.
    QByteArray content;
    // The lambda refers to locals and content is used right after this call, so run has to return
    // only once the load has ended.
    AsideWork::run([&]() {
        if (!ServersXmlReader::load(absolute, &content))
            content.clear();
    });
    if (old) {
        // done is captured by value since the conversion can finish after this function has
        // returned, when a reference to the parameter would dangle.
        OldServersFile::readContent(
                content, absolute, converter,
                [done](const QList<NntpServer*>& servers, const QStringList& notConverted,
                       const QStringList& refused) { done(servers, true, notConverted, refused); });
        return;
    }
    QStringList refused;
    const QList<NntpServer*> servers = ServersExportFile::readContent(content, absolute, &refused);
    done(servers, false, QStringList(), refused);
}

void DialogImportExportServers::showRefused(QWidget* parent, const QStringList& refused)
{
    if (refused.isEmpty())
        return;
    MessageBoxSeam::warning(
            parent, tr("Gravelwick+"),
            tr("These servers of the file are left out:\n%1").arg(refused.join(QLatin1Char('\n'))));
}

// Cancelling the file choice ends the import too, so a caller waiting for signalImportEnded is
// released.
void DialogImportExportServers::importServers(quint16 flags)
{
    const QString chosen = MessageBoxSeam::getOpenFileName(
            parentWidget(), tr("Open a Gravelwick+ Servers file"), QString(),
            tr("Gravelwick+ Servers (*.gwp);;Gravelwick 0.8.x Servers (*.gws)"));
    if (chosen.trimmed().isEmpty()) {
        emit signalImportEnded();
        return;
    }
    // The callback may come after the dialog is gone. The guarded pointer is then null and the
    // callback, as the last holder of the servers read, deletes them.
    const QPointer<DialogImportExportServers> self(this);
    readAnyServersFile(chosen, m_converter,
                       [self, flags](const QList<NntpServer*>& read, bool old,
                                     const QStringList& notConverted, const QStringList& refused) {
                           if (!self) {
                               qDeleteAll(read);
                               return;
                           }
                           self->chooseAndImport(read, old, notConverted, refused, flags);
                       });
}

// Owns the servers in read from here on. What was left out is reported before the list is shown,
// so the user knows why a server is absent; an empty result ends the import without showing the
// list.
void DialogImportExportServers::chooseAndImport(const QList<NntpServer*>& read, bool old,
                                                const QStringList& notConverted, const QStringList& refused,
                                                quint16 flags)
{
    showRefused(boxParent(), refused);
    if (!notConverted.isEmpty())
        MessageBoxSeam::warning(
                boxParent(), tr("Gravelwick+"),
                tr("The passwords of these servers could not be converted; they are left out:\n%1")
                        .arg(notConverted.join(QLatin1Char('\n'))));
    if (read.isEmpty()) {
        MessageBoxSeam::critical(
                boxParent(), tr("Gravelwick+"),
                old ? tr("An error occured while importing the Gravelwick 0.8.x Servers file")
                    : tr("An error occured while importing the Gravelwick+ Servers file"));
        emit signalImportEnded();
        return;
    }

    setServers(read, true);
    // Set before exec because changing the window flags hides a widget that is already visible.
    setWindowFlags(Qt::Sheet);
    if (exec() == QDialog::Accepted) {
        const QList<NntpServer*> selected = selectedServers();
        if (selected.isEmpty()) {
            MessageBoxSeam::information(boxParent(), tr("Gravelwick+"),
                                        tr("You must select at least one server to import."));
        } else {
            // A queued slot could run after the servers are deleted below, so receivers need a
            // direct connection.
            emit signalServersImported(selected, flags);
            MessageBoxSeam::information(boxParent(), tr("Gravelwick+"), tr("Servers successfully imported."));
        }
    }
    // Emptied before the servers are deleted: a late selection change then finds no position
    // within m_servers and touches no freed server.
    m_servers.clear();
    ui->listWidgetServers->clear();
    qDeleteAll(read);
    emit signalImportEnded();
}

// True comes from one path only, after a successful write; a cancelled choice, no checked server
// and a failed write all give false. The servers stay the caller's and are not deleted.
bool DialogImportExportServers::exportServers(const QList<NntpServer*>& servers)
{
    const QString chosen =
            MessageBoxSeam::getSaveFileName(parentWidget(), tr("Choose a Gravelwick+ file to export Servers"),
                                            QString(), tr("Gravelwick+ Servers (*.gwp)"));
    if (chosen.trimmed().isEmpty())
        return false;
    setServers(servers, false);
    setWindowFlags(Qt::Sheet);
    if (exec() != QDialog::Accepted)
        return false;
    const QList<NntpServer*> selected = selectedServers();
    if (selected.isEmpty()) {
        MessageBoxSeam::information(boxParent(), tr("Gravelwick+"),
                                    tr("You must select at least one server to export."));
        return false;
    }
    const QString path = QFileInfo(chosen).absoluteFilePath();
    // Written from copies on a thread of its own: the file's sync on a disk
    // busy with a download's data must not freeze the window.
    std::vector<std::unique_ptr<NntpServer>> copies;
    // Borrowed pointers to the copies, in the same order; copies owns them and has to outlive the
    // write.
    QList<NntpServer*> written;
    for (const NntpServer* server : selected) {
        copies.push_back(std::make_unique<NntpServer>(*server));
        written.append(copies.back().get());
    }
    // Read before the write starts, because widgets may be used only from the GUI thread.
    const bool withPasswords = includePasswords();
    QString error;
    bool ok = false;
    AsideWork::run([&]() { ok = ServersExportFile::write(path, written, withPasswords, &error); });
    if (!ok) {
        MessageBoxSeam::critical(boxParent(), tr("Gravelwick+"),
                                 tr("Failed to create file %1").arg(path) + QStringLiteral("\n") + error);
        return false;
    }
    MessageBoxSeam::information(boxParent(), tr("Gravelwick+"),
                                tr("Servers successfully exported to %1").arg(path));
    return true;
}
