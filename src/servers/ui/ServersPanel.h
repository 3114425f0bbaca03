#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>

#include <functional>

#include "dialogs/ui/DialogWait.h"
#include "engine/NntpServer.h"
#include "servers/ConnectionRows.h"
#include "servers/ServerEdit.h"

class NzbSegment;
class QLabel;
class QPushButton;
class QSignalMapper;
class QTableWidget;
class QTableWidgetItem;
class QWidget;
class ServersConfiguration;

// The widgets of the window's form the panel works on.
struct ServersPanelWidgets
{
    QWidget* window = nullptr;  // parent of boxes and dialogs; grows a pixel after changes
    QTableWidget* servers = nullptr;
    QTableWidget* threads = nullptr;
    QLabel* hint = nullptr;
    QPushButton* addButton = nullptr;
    QPushButton* modifyButton = nullptr;
    QPushButton* deleteButton = nullptr;
};

// The servers page: the servers table with its Start/Stop buttons, the
// connection rows below and their statuses, the blinking hint, and the
// import of servers from a file.
class ServersPanel : public QObject
{
    Q_OBJECT
public:
    // Runs the server dialog: current is null to add a server, else the
    // server to edit. True when the user accepted; result then holds it.
    using ServerDialog = std::function<bool(QWidget* parent, const QString& title, const NntpServer* current,
                                            ServerEdit* result)>;
    // Starts a server's connections; returns their thread ids.
    using ThreadStarter = std::function<QList<quint32>(NntpServer* server, bool paused)>;

    ServersPanel(const ServersPanelWidgets& widgets, ServersConfiguration* store, QObject* parent = nullptr);
    ~ServersPanel() override;

    void setServerDialog(ServerDialog dialog) { serverDialog = std::move(dialog); }
    void setThreadStarter(ThreadStarter starter) { threadStarter = std::move(starter); }
    void setPausedSource(std::function<bool()> paused) { connectionsPaused = std::move(paused); }
    void setTimedPauseText(std::function<QString()> text) { timedPauseText = std::move(text); }
    void setRestartDelay(int ms) { restartDelayMs = ms; }

    // Builds every row from the server list (into an empty table).
    void fillServersTable();
    // A server added elsewhere (the wizard): its row at the end, buttons
    // mapped again, the hint rule.
    void appendServerRow(const NntpServer& server, quint32 id);
    // The stored server of that id gets its row at the end (the wizard's).
    void slotServerAdded(quint32 id);
    // A started server's connection rows, at the end of the connections.
    void addServerThreadRows(const QList<quint32>& threadIds, NntpServer* server);
    // Counter column again from the servers' byte counters.
    void refreshCounters();
    // The paused connection rows again, with the timed pause's remaining time.
    void refreshPausedRows();
    void applyHintRule();
    // The "start a server" hint is shown, so its blink has work to do.
    bool hintBlinking() const;

    // Servers read from a file: merged, the table rebuilt and, with the
    // start bit, started after the restart delay behind a wait box.
    void importServers(const QList<NntpServer*>& servers, quint16 flags);

    // The last server of the list with the row's id; null when none.
    NntpServer* serverAtRow(int row) const;
    // The first row showing the server with that id; -1 when none.
    int rowOfServer(quint32 id) const;
    // A row's Start/Stop button.
    QPushButton* buttonAtRow(int row) const;
    // The thread's row counted over the connection rows only; -1 when none.
    int connectionRow(quint32 threadId) const { return rows.rowOf(threadId); }
    int connectionCount() const { return rows.count(); }
    QList<quint32> serversToRestart() const { return restartList; }
    DialogWait* waitBox() const { return dialogWaitRestart; }
    bool isRestartPending() const { return timerRestartServers.isActive(); }
    // A connection names each article it fetches, hundreds a second: its
    // row shows the newest at most once per interval (0: every one).
    void setArticleTextInterval(int ms);

signals:
    void signalStopThreads(QList<quint32> threadIds, int row);
    // The hint was shown again: its blink, asleep while it was hidden, runs.
    void signalHintBlinkWanted();

public slots:
    void pushButtonStartStopServer(int row);
    void slotThreadsStopped(QList<quint32> threadIds, int row);
    void slotAddNewServer();
    void slotModifyServer();
    void slotDeleteServer();
    void slotCellDoubleClicked(int row, int column);
    void slotLabelInfoStartServerBlink();
    void slotRestartServersAfterImport();

    void slotThreadIdle(quint32 threadId);
    void slotThreadWorking(quint32 threadId);
    void slotThreadPaused(quint32 threadId);
    void slotThreadCurrentSpeedBytesPerSec(quint64 speed, quint32 threadId);
    void slotThreadBody(const QString& article, quint32 threadId);
    void slotThreadConnect(quint32 threadId);
    void slotThreadDisconnect(quint32 threadId);
    void slotThreadGetGroups(quint32 threadId);
    void slotThreadSelectGroup(const QString& group, quint32 threadId);
    void slotThreadStat(const QString& message, quint32 threadId);
    void slotThreadHelp(quint32 threadId);
    void slotThreadCapabilities(quint32 threadId);
    void slotThreadDate(quint32 threadId);
    void slotThreadErrorConnect(quint32 threadId, NzbSegment* segment, const QString& message);
    void slotThreadSegmentIsMissing(quint32 threadId, NzbSegment* segment);

private:
    void buildRow(int row, const NntpServer& server, quint32 id, bool active);
    void remapButtons();
    void setStateIcon(int row, const NntpServer& server, bool active);
    void setButtonState(QPushButton* button, bool active);
    void markStopped(NntpServer* server);
    void startServer(NntpServer* server, int row);
    void growWindow();
    void closeWaitBox();
    // Rows of the connections table above the connection rows (not ours).
    int reservedRows() const;
    void setConnectionText(quint32 threadId, int column, const QString& text);
    void showPendingArticles();
    void save();
    // For what the user entered or imported: a save that fails is told.
    void saveAndTell();
    void tellNotSaved(const QString& error);

    ServersPanelWidgets ui;
    ServersConfiguration* store;
    ServerDialog serverDialog;
    ThreadStarter threadStarter;
    std::function<bool()> connectionsPaused;
    std::function<QString()> timedPauseText;

    QSignalMapper* signalMapper = nullptr;
    ConnectionRows rows;
    QString hintText;
    // Servers whose stop was asked for and has not ended yet; and those of
    // them to start again once it has.
    QSet<quint32> stopPending;
    QSet<quint32> startWhenStopped;

    QList<quint32> restartList;
    QPointer<DialogWait> dialogWaitRestart;
    QTimer timerRestartServers;
    int restartDelayMs = 3000;

    // Per connection: when its article text was last shown, and the newest
    // article not shown yet.
    QHash<quint32, QElapsedTimer> articleShown;
    QHash<quint32, QString> pendingArticles;
    // Per counter cell, the whole KiB and the text last written there: the
    // refresh runs each second, and a count that stayed is not formatted
    // again (a cell written by someone else is).
    struct ShownCounter
    {
        quint64 kib = 0;
        QString text;
    };
    QHash<const QTableWidgetItem*, ShownCounter> shownCounters;
    QTimer articleTimer;
};
