#pragma once

#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>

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
    // given option bits. The servers read are deleted afterwards.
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
    // Either reader by the path's suffix: "gws" (any case) is the previous
    // version's file, anything else a ".gwp" file. *old tells which one read.
    // Servers with an impossible port or connection count are left out, each
    // with its reason in *refused.
    static QList<NntpServer*> readAnyServersFile(const QString& path, bool* old, QStringList* notConverted,
                                                 const OldPasswordConverter& converter,
                                                 QStringList* refused = nullptr);
    // Tells the user which servers a file held that were left out.
    static void showRefused(QWidget* parent, const QStringList& refused);
    static QList<NntpServer*>
    readOldServersFile(const QString& path, QStringList* notConverted = nullptr,
                       const OldPasswordConverter& converter = OldPasswordConverter());

    Ui_DialogImportExportServers* ui;

signals:
    // The servers chosen on import and the option bits. The servers belong
    // to the dialog and live only during the emission: copy what you keep.
    void signalServersImported(const QList<NntpServer*>& servers, quint16 flags);

public slots:
    void itemSelectionChanged();

private slots:
    void passwordsToggled(bool on);

private:
    QWidget* boxParent();

    QList<NntpServer*> m_servers;
    bool m_export = false;
    OldPasswordConverter m_converter;
};
