#pragma once

#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

#include "servers/OldPasswordConverter.h"

class NntpServer;
class Ui_DialogImportExportServers;

// The check-list of servers to import from, or export to, a servers file,
// and the two flows around it.
//
// Opened by the settings dialog:
//     DialogImportExportServers dialog(this);
//     connect(&dialog, &DialogImportExportServers::signalServersImported, ...);
//     dialog.importServers();           // or dialog.exportServers(servers);
// Items are tied to servers by their position in the list handed over, so
// servers sharing an id stay apart.
class DialogImportExportServers : public QDialog
{
    Q_OBJECT

public:
    explicit DialogImportExportServers(QWidget* parent = nullptr);
    ~DialogImportExportServers() override;

    // Keeps the list (not copies of the servers) and lists every server that
    // is not locked, checked.
    void setServers(const QList<NntpServer*>& servers, bool import);
    // The checked servers in list order: pointers into the kept list.
    QList<NntpServer*> selectedServers() const;
    // Ticked (after its warning) to write the passwords into an export.
    bool includePasswords() const;

    // Import: asks for a ".gwp" or ".gws" file, lets the user choose and
    // hands the chosen servers over through signalServersImported with the
    // given option bits. The servers read are deleted afterwards. Returns
    // once the file is chosen; signalImportEnded tells when all is over (the
    // old file's passwords are converted without waiting for the helper).
    void importServers(quint16 flags = 0);
    // Export: asks for a file, lets the user choose among the servers given
    // (locked ones are not offered) and writes them. True once written.
    bool exportServers(const QList<NntpServer*>& servers);

    // Where the ".gws" passwords are converted; the helper next to the
    // program unless set.
    void setPasswordConverter(const OldPasswordConverter& converter) { m_converter = converter; }

    // New servers read from a file, the caller's to delete; empty when
    // nothing could be read.
    static QList<NntpServer*> readServersFile(const QString& path);
    // What a servers file gave: new servers (the receiver's to delete),
    // whether it was the previous version's file, the servers whose password
    // could not be converted and those refused with their reasons.
    using ReadDone = std::function<void(const QList<NntpServer*>& servers, bool old,
                                        const QStringList& notConverted, const QStringList& refused)>;
    // Either reader by the path's suffix: "gws" (any case) is the previous
    // version's file, anything else a ".gwp" file. done runs at once for a
    // ".gwp" file, and once the passwords are converted for a ".gws" one.
    static void readAnyServersFile(const QString& path, const OldPasswordConverter& converter,
                                   const ReadDone& done);
    // Tells the user which servers a file held that were left out.
    static void showRefused(QWidget* parent, const QStringList& refused);

    Ui_DialogImportExportServers* ui;

signals:
    // The servers chosen on import and the option bits. The servers belong
    // to the dialog and live only during the emission: copy what you keep.
    void signalServersImported(const QList<NntpServer*>& servers, quint16 flags);
    // An import started by importServers() is over, whatever its outcome.
    void signalImportEnded();

public slots:
    void itemSelectionChanged();

private slots:
    void passwordsToggled(bool on);

private:
    QWidget* boxParent();
    void chooseAndImport(const QList<NntpServer*>& read, bool old, const QStringList& notConverted,
                         const QStringList& refused, quint16 flags);

    QList<NntpServer*> m_servers;
    bool m_export = false;
    OldPasswordConverter m_converter;
};
