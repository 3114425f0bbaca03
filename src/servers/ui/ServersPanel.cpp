/*
 * Shows the stored servers in one table and their connections in a second one, and turns the
 * user's clicks into changes of the store and requests to the engine. A server row is tied to its
 * server by the id kept in the nickname cell, while connection rows follow the order recorded in
 * rows, below any reserved rows of that table. Starting is done in one go, but stopping has two
 * halves: pushButtonStartStopServer() sends the request and slotThreadsStopped() cleans up when
 * the answer comes. The start/stop buttons report fixed row numbers through the signal mapper,
 * which must be rebuilt whenever rows come or go. Dialogs and questions run their own event loops,
 * so servers are looked up again after them.
 */
#include "servers/ui/ServersPanel.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalMapper>
#include <QTableWidget>

#include <utility>

#include "QsLog/QsLog.h"
#include "dialogs/ui/DialogWait.h"
#include "engine/NzbSegment.h"
#include "engine/ServersConfiguration.h"
#include "servers/ConnectionStatus.h"
#include "servers/ServerImportMerge.h"
#include "uicommon/MessageBoxSeam.h"
#include "uicommon/SizeFormat.h"

namespace {

// The panel's texts belong to the main window's translations.
QString mwTr(const char* text)
{
    return QCoreApplication::translate("MainWindow", text);
}

// A server without a valid colour is drawn in black.
QColor colorOf(const NntpServer& server)
{
    const ServerColor& c = server.color;
    return c.isValid() ? QColor(c.red(), c.green(), c.blue(), c.alpha()) : QColor(Qt::black);
}

QString counterText(const NntpServer& server)
{
    // The shift by 10 turns bytes into whole KiB and drops the rest: 1,572,864 bytes become 1536.
    return QLatin1Char(' ') + SizeFormat::formatSize(double(server.bytesDownloaded >> 10)) + QLatin1Char(' ');
}

QString stateIconPath(const NntpServer& server, bool active)
{
    // Locked wins over secondary: a running support server that is also locked gets
    // ":/images/server_LOCKED_ON.png". The pieces must match the resource names exactly.
    const char* kind = server.isLocked ? "LOCKED" : server.isSupportServer ? "SECONDARY" : "PRIMARY";
    return QStringLiteral(":/images/server_%1_%2.png").arg(QLatin1String(kind), active ? "ON" : "OFF");
}

quint32 idOfItem(const QTableWidgetItem* item)
{
    return item ? item->data(Qt::UserRole).toUInt() : 0;
}

}  // namespace

ServersPanel::ServersPanel(const ServersPanelWidgets& widgets, ServersConfiguration* serversStore,
                           QObject* parent)
    : QObject(parent), ui(widgets), store(serversStore)
{
    // The images live in a static library: name them so the linker keeps them.
    Q_INIT_RESOURCE(resources);
    // Kept because blinking empties the label, which then no longer holds its own text.
    hintText = ui.hint->text();
    timerRestartServers.setSingleShot(true);
    // One shot shows one batch of waiting articles; slotThreadBody() starts the timer again when
    // the next one has to wait.
    articleTimer.setSingleShot(true);
    articleTimer.setInterval(200);
    connect(&articleTimer, &QTimer::timeout, this, &ServersPanel::showPendingArticles);
    connect(ui.addButton, &QPushButton::clicked, this, &ServersPanel::slotAddNewServer);
    connect(ui.modifyButton, &QPushButton::clicked, this, &ServersPanel::slotModifyServer);
    connect(ui.deleteButton, &QPushButton::clicked, this, &ServersPanel::slotDeleteServer);
}

ServersPanel::~ServersPanel()
{
    // The wait box is a child of the window, not of this panel, so it would otherwise stay open
    // after the panel is gone.
    closeWaitBox();
}

// ------------------------------------------------------------ servers table

void ServersPanel::fillServersTable()
{
    // Deleting the old mapper also drops its mappings and connections, so no button can report
    // twice.
    delete signalMapper;
    signalMapper = new QSignalMapper(this);
    ui.servers->horizontalHeader()->setVisible(true);
    const QList<NntpServer*>& servers = store->servers;
    for (int i = 0; i < servers.size(); ++i) {
        // Rows are inserted at the index of the server in the store, which expects an empty table:
        // rows still there would be pushed below the new ones. importServers() removes them first.
        ui.servers->insertRow(i);
        buildRow(i, *servers.at(i), servers.at(i)->id, servers.at(i)->isActive);
        QPushButton* button = buttonAtRow(i);
        connect(button, &QPushButton::clicked, signalMapper, qOverload<>(&QSignalMapper::map));
        signalMapper->setMapping(button, i);
        // A stop still on its way when the table is rebuilt: one request is enough.
        if (stopPending.contains(servers.at(i)->id))
            button->setEnabled(false);
    }
    connect(signalMapper, &QSignalMapper::mappedInt, this, &ServersPanel::pushButtonStartStopServer);
    applyHintRule();
    ui.servers->setHorizontalHeaderLabels(
            {mwTr("Status"), mwTr("Nickname"), mwTr("Counter"), mwTr("Start / Stop")});
    ui.servers->resizeColumnsToContents();
    ui.threads->setHorizontalHeaderLabels({mwTr("Server"), mwTr("Speed"), mwTr("Description")});
    ui.threads->resizeColumnToContents(0);
    // The table outlives each refill, unlike the mapper; without the unique flag a second fill
    // would open the dialog twice for one double click.
    connect(ui.servers, &QTableWidget::cellDoubleClicked, this, &ServersPanel::slotCellDoubleClicked,
            Qt::UniqueConnection);
}

// The id and the state come apart from the server because slotAddNewServer() draws the row from
// its own edited copy, with the id that the store returned.
void ServersPanel::buildRow(int row, const NntpServer& server, quint32 id, bool active)
{
    const QBrush brush(colorOf(server), Qt::SolidPattern);

    auto* state = new QLabel();
    state->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    ui.servers->setCellWidget(row, 0, state);

    auto* nickname = new QTableWidgetItem(QLatin1Char(' ') + server.nickname + QLatin1Char(' '));
    // This is the only link from a row to its server: serverAtRow() and rowOfServer() both read
    // it, so a row without this item belongs to no server.
    nickname->setData(Qt::UserRole, id);
    nickname->setForeground(brush);
    ui.servers->setItem(row, 1, nickname);

    auto* counter = new QTableWidgetItem(counterText(server));
    counter->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    counter->setForeground(brush);
    ui.servers->setItem(row, 2, counter);

    // The label only serves as a container, so that the layout can centre the button in the cell.
    // buttonAtRow() finds the button again among its children.
    auto* holder = new QLabel();
    auto* layout = new QHBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* button = new QPushButton(holder);
    button->setMinimumWidth(0);
    button->setMaximumWidth(100);
    layout->addWidget(button, 0, Qt::AlignHCenter | Qt::AlignVCenter);
    ui.servers->setCellWidget(row, 3, holder);

    setStateIcon(row, server, active);
    setButtonState(button, active);
}

void ServersPanel::setStateIcon(int row, const NntpServer& server, bool active)
{
    if (auto* label = qobject_cast<QLabel*>(ui.servers->cellWidget(row, 0)))
        label->setPixmap(QPixmap(stateIconPath(server, active)));
}

void ServersPanel::setButtonState(QPushButton* button, bool active)
{
    button->setIcon(QIcon(active ? QStringLiteral(":/images/stop_server.png")
                                 : QStringLiteral(":/images/start_server.png")));
    button->setText(active ? mwTr("Stop") : mwTr("Start"));
}

// A mapping keeps the row number it was given. When row 1 of three is deleted, the button that
// reported 2 now sits in row 1 and must report 1, so all mappings are made afresh after an
// insertion or a removal.
void ServersPanel::remapButtons()
{
    delete signalMapper;
    signalMapper = new QSignalMapper(this);
    for (int row = 0; row < ui.servers->rowCount(); ++row) {
        if (QPushButton* button = buttonAtRow(row)) {
            connect(button, &QPushButton::clicked, signalMapper, qOverload<>(&QSignalMapper::map));
            signalMapper->setMapping(button, row);
        }
    }
    connect(signalMapper, &QSignalMapper::mappedInt, this, &ServersPanel::pushButtonStartStopServer);
}

void ServersPanel::appendServerRow(const NntpServer& server, quint32 id)
{
    const int row = ui.servers->rowCount();
    ui.servers->insertRow(row);
    // The new row is drawn as stopped, whatever the server's own flag says.
    buildRow(row, server, id, false);
    remapButtons();
    ui.servers->resizeColumnToContents(0);
    ui.servers->resizeColumnToContents(1);
    applyHintRule();
}

void ServersPanel::slotServerAdded(quint32 id)
{
    // The table already holds the other servers: only the new one gets a row.
    if (const NntpServer* server = store->findLast(id))
        appendServerRow(*server, id);
}

// Goes from the row to the id and from there to the store each time, so no pointer is kept in the
// table. The result is null for a row out of range, which includes the -1 of rowOfServer(), and
// for an id the store no longer has.
NntpServer* ServersPanel::serverAtRow(int row) const
{
    if (row < 0 || row >= ui.servers->rowCount())
        return nullptr;
    const QTableWidgetItem* item = ui.servers->item(row, 1);
    return item ? store->findLast(idOfItem(item)) : nullptr;
}

int ServersPanel::rowOfServer(quint32 id) const
{
    for (int row = 0; row < ui.servers->rowCount(); ++row) {
        const QTableWidgetItem* item = ui.servers->item(row, 1);
        if (item && idOfItem(item) == id)
            return row;
    }
    // Callers must test for -1: a server can be in the store and have no row.
    return -1;
}

QPushButton* ServersPanel::buttonAtRow(int row) const
{
    QWidget* holder = ui.servers->cellWidget(row, 3);
    if (!holder)
        return nullptr;
    for (QObject* child : holder->children()) {
        // The layout is a child of the holder too, so children that are no widgets are passed
        // over. The class name only picks the candidate; the cast decides, and gives null for
        // another kind of button.
        if (child->isWidgetType() &&
            QString::fromLatin1(child->metaObject()->className()).toLower().contains(QLatin1String("button")))
            return qobject_cast<QPushButton*>(child);
    }
    return nullptr;
}

void ServersPanel::applyHintRule()
{
    bool anyActive = false;
    for (const NntpServer* server : qAsConst(store->servers))
        anyActive = anyActive || server->isActive;
    // The hint is meant for a user who has servers but runs none of them: an empty list hides it,
    // and so does a single active server.
    ui.hint->setVisible(!store->servers.isEmpty() && !anyActive);
    if (hintBlinking())
        emit signalHintBlinkWanted();
}

bool ServersPanel::hintBlinking() const
{
    // isHidden() looks at the label's own flag, whereas isVisible() would also be false while the
    // window around it is not shown.
    return !ui.hint->isHidden();
}

void ServersPanel::refreshCounters()
{
    const int rows = ui.servers->rowCount();
    for (int row = 0; row < rows; ++row) {
        const NntpServer* server = serverAtRow(row);
        QTableWidgetItem* counter = ui.servers->item(row, 2);
        if (!server || !counter)
            continue;
        // The first look at a cell creates an entry with a null text, which makes the test below
        // fail and the cell be written.
        ShownCounter& shown = shownCounters[counter];
        const quint64 kib = server->bytesDownloaded >> 10;
        // A cell is left alone while its KiB count stands still: 2048 and 3000 bytes both give 2.
        // Comparing the text as well catches a cell that slotModifyServer() has written, or a new
        // item at the address of a deleted one.
        if (!shown.text.isNull() && shown.kib == kib && counter->text() == shown.text)
            continue;
        shown.kib = kib;
        shown.text = counterText(*server);
        counter->setText(shown.text);
    }
    // Cells of rows gone (a new table, a deleted server) are forgotten.
    if (shownCounters.size() > rows) {
        QHash<const QTableWidgetItem*, ShownCounter> kept;
        for (int row = 0; row < rows; ++row) {
            // The keys serve as addresses only and are not followed, since the items of removed
            // rows are already deleted.
            const auto it = shownCounters.constFind(ui.servers->item(row, 2));
            if (it != shownCounters.cend())
                kept.insert(it.key(), it.value());
        }
        shownCounters.swap(kept);
    }
}

void ServersPanel::refreshPausedRows()
{
    // The text without a time serves as the mark of a paused row. This works only as long as the
    // text with a time begins with the same words, otherwise a row could not be updated a second
    // time.
    const QString paused = ConnectionStatus::pausedText(QString());
    const QString text = ConnectionStatus::pausedText(timedPauseText ? timedPauseText() : QString());
    for (int row = reservedRows(); row < ui.threads->rowCount(); ++row) {
        QTableWidgetItem* item = ui.threads->item(row, 2);
        if (item && item->text().startsWith(paused))
            item->setText(text);
    }
}

void ServersPanel::growWindow()
{
    // The change by one pixel gives the window a resize event, so its contents are laid out again
    // after rows or the hint have changed. The size grows a little with each call.
    if (ui.window)
        ui.window->resize(ui.window->width() + 1, ui.window->height() + 1);
}

void ServersPanel::save()
{
    // Written on the store's writer thread: a disk busy with a download's
    // data can make each record's sync take long.
    if (!store->saveServersInBackground()) {
        QLOG_ERROR() << "Could not save the servers:" << store->getLastError();
    }
}

void ServersPanel::saveAndTell()
{
    // Taken before the save is handed over, so that a failure of this save shows up as a rise
    // above it.
    const quint64 before = store->serverWriteFailures();
    if (!store->saveServersInBackground()) {
        QLOG_ERROR() << "Could not save the servers:" << store->getLastError();
        tellNotSaved(store->getLastError());
        return;
    }
    // The writes end on the store's writer thread; the box comes on this one.
    const QPointer<ServersPanel> self(this);
    store->afterServerWritesWithError(before, [self](bool saved, const QString& error) {
        if (saved)
            return;
        // The callback may run on the writer thread, where no box may be opened. The queued call
        // moves to the application's thread, and the panel is tested only there, because it may
        // have been destroyed while the call was waiting.
        QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self, error]() {
                    if (self)
                        self->tellNotSaved(error);
                },
                Qt::QueuedConnection);
    });
}

void ServersPanel::tellNotSaved(const QString& error)
{
    // Without its record the server is gone, or back as it was, at the next start.
    MessageBoxSeam::critical(ui.window, mwTr("Gravelwick+"),
                             mwTr("The servers could not be saved: %1").arg(error));
}

void ServersPanel::slotAddNewServer()
{
    ServerEdit edit;
    if (serverDialog && serverDialog(ui.window, mwTr("Configuration of a new server"), nullptr, &edit)) {
        const quint32 id = store->addServer(&edit.server);
        const int row = ui.servers->rowCount();
        ui.servers->insertRow(row);
        buildRow(row, edit.server, id, false);
        remapButtons();
        ui.servers->resizeColumnToContents(0);
        ui.servers->resizeColumnToContents(1);
        // After the row: a box that tells a failure runs its own event loop.
        saveAndTell();
    }
    applyHintRule();
    growWindow();
}

void ServersPanel::slotCellDoubleClicked(int, int)
{
    slotModifyServer();
}

void ServersPanel::slotModifyServer()
{
    // Only rows that are selected as a whole count here, and the first of them is the one that
    // gets changed.
    const QModelIndexList selected = ui.servers->selectionModel()->selectedRows(0);
    if (selected.isEmpty()) {
        MessageBoxSeam::warning(ui.window, mwTr("Gravelwick+"),
                                mwTr("Please select a server to update in the list"));
        return;
    }
    const int row = selected.first().row();
    NntpServer* server = serverAtRow(row);
    if (!server)
        return;
    if (server->isLocked) {
        MessageBoxSeam::warning(ui.window, mwTr("Gravelwick+"), mwTr("You cannot modify a Locked Server"));
        return;
    }
    if (server->isActive) {
        MessageBoxSeam::warning(ui.window, mwTr("Gravelwick+"),
                                mwTr("Please stop the selected server before updating configuration"));
        return;
    }
    // The dialog fills this copy, so a cancelled dialog leaves the stored server as it was.
    ServerEdit edit;
    if (!serverDialog || !serverDialog(ui.window, mwTr("Server Configuration"), server, &edit))
        return;

    // The dialog ran its own event loop: take the server again by the row's id.
    server = serverAtRow(row);
    if (!server)
        return;
    // The dialog starts nothing: a server started meanwhile (an import with
    // -start) keeps running, as its connections do.
    const bool running = server->isActive;
    edit.applyTo(server);
    server->isActive = running;
    // The count lives in the byte history, which is otherwise written only
    // as bytes come in and at the close: a program killed before then would
    // bring the old count back.
    if (edit.counterEdited || edit.counterReset)
        store->saveServerHisto(int(server->id));

    // The cells are changed in place, which keeps the row's id and its button mapping valid. The
    // button needs no change, as the running state is the same as before.
    const QBrush brush(colorOf(*server), Qt::SolidPattern);
    if (QTableWidgetItem* nickname = ui.servers->item(row, 1)) {
        nickname->setText(QLatin1Char(' ') + server->nickname + QLatin1Char(' '));
        nickname->setForeground(brush);
    }
    if (QTableWidgetItem* counter = ui.servers->item(row, 2)) {
        counter->setText(counterText(*server));
        counter->setForeground(brush);
    }
    setStateIcon(row, *server, running);
    saveAndTell();
}

void ServersPanel::slotDeleteServer()
{
    const QModelIndexList selected = ui.servers->selectionModel()->selectedRows(0);
    if (selected.isEmpty()) {
        MessageBoxSeam::warning(ui.window, mwTr("Gravelwick+"),
                                mwTr("Please select a server to delete in the list"));
        return;
    }
    const int row = selected.first().row();
    NntpServer* server = serverAtRow(row);
    if (!server)
        return;
    if (server->isActive) {
        MessageBoxSeam::warning(ui.window, mwTr("Gravelwick+"),
                                mwTr("Please stop the selected server before deleting it"));
        return;
    }
    // The id stays good while the question is open, whereas the pointer and the row number may
    // not.
    const quint32 id = server->id;
    if (MessageBoxSeam::question(nullptr, mwTr("Gravelwick+"),
                                 mwTr("Remove the server '%1'?").arg(server->nickname))) {
        // The question ran its own event loop: an import handed over
        // meanwhile (with -start) may have started the server, whose
        // connections would be left with a deleted server.
        server = store->findLast(id);
        const int current = rowOfServer(id);
        if (server && server->isActive) {
            MessageBoxSeam::warning(ui.window, mwTr("Gravelwick+"),
                                    mwTr("Please stop the selected server before deleting it"));
        } else if (server && current >= 0) {
            store->removeServer(int(id));
            ui.servers->removeRow(current);
            // The rows below the removed one have moved up, so their buttons need new numbers.
            remapButtons();
        }
    }
    applyHintRule();
    growWindow();
}

// ------------------------------------------------------------ start and stop

void ServersPanel::pushButtonStartStopServer(int row)
{
    // One button both starts and stops, and the server's active flag decides which. A start is
    // complete on return; a stop is only requested here, and the flag stays set until
    // slotThreadsStopped() gets the answer.
    NntpServer* server = serverAtRow(row);
    QPushButton* button = buttonAtRow(row);
    if (!server || !button)
        return;
    if (!server->isActive) {
        startServer(server, row);
        return;
    }
    // One stop request per thread: the engine waits for each once.
    if (stopPending.contains(server->id))
        return;
    if (!rows.hasServer(server->id)) {
        // Marked started but no connection of it runs (none started, or the
        // start gave none): there is nothing to wait for.
        markStopped(server);
        return;
    }
    // Disabled before events are processed: a second click already waiting in the queue then
    // reaches a disabled button and does nothing.
    button->setEnabled(false);
    QCoreApplication::processEvents();
    const quint32 id = server->id;
    // Holds back further requests for this server until slotThreadsStopped() clears it;
    // fillServersTable() also reads it to keep the button of a rebuilt row disabled.
    stopPending.insert(id);
    emit signalStopThreads(rows.threadsOf(id), row);
}

void ServersPanel::startServer(NntpServer* server, int row)
{
    const bool paused = connectionsPaused && connectionsPaused();
    const QList<quint32> ids = threadStarter ? threadStarter(server, paused) : QList<quint32>();
    // An empty id list adds no rows, yet the server is still marked active below. The next click
    // then finds no connection recorded and goes straight to markStopped().
    addServerThreadRows(ids, server);
    server->isActive = true;
    if (QPushButton* button = buttonAtRow(row))
        setButtonState(button, true);
    setStateIcon(row, *server, true);
    save();
    // With one server active the hint no longer applies, so it can be hidden without going through
    // the list.
    ui.hint->hide();
}

void ServersPanel::markStopped(NntpServer* server)
{
    server->isActive = false;
    save();
    // The row is searched by id because rows may have moved since the stop was requested. Without
    // a row, the stopped state is still saved.
    const int row = rowOfServer(server->id);
    if (row >= 0) {
        if (QPushButton* button = buttonAtRow(row)) {
            setButtonState(button, false);
            button->setEnabled(true);
        }
        setStateIcon(row, *server, false);
    }
    applyHintRule();
}

// Counts the rows of the connections table that stand above the recorded connections. With 10
// table rows and 8 recorded connections the answer is 2, so connection 0 is in table row 2. It
// holds only while table and record are in step, so callers that change either one must ask first.
int ServersPanel::reservedRows() const
{
    return qMax(0, ui.threads->rowCount() - rows.count());
}

void ServersPanel::addServerThreadRows(const QList<quint32>& threadIds, NntpServer* server)
{
    if (threadIds.isEmpty() || !server)
        return;
    // Both values must be taken before rows.add(). With 10 table rows, 8 connections and 4 new
    // ones, asking afterwards would compare 10 with 12 and give 0 instead of 2.
    const int base = reservedRows();
    const int before = rows.count();
    rows.add(server->id, threadIds);
    const QBrush brush(colorOf(*server), Qt::SolidPattern);
    const QIcon lock(server->isSsl ? QStringLiteral(":/images/lock.png")
                                   : QStringLiteral(":/images/unlock.png"));
    // The new connections stand at the end of the record. In the same example, indexes 8 to 11 go
    // to table rows 10 to 13.
    for (int row = before; row < rows.count(); ++row) {
        const int tableRow = base + row;
        ui.threads->insertRow(tableRow);
        auto* name = new QTableWidgetItem(QLatin1Char(' ') + server->nickname + QLatin1Char(' '));
        name->setForeground(brush);
        name->setIcon(lock);
        ui.threads->setItem(tableRow, 0, name);
        auto* speed = new QTableWidgetItem(QStringLiteral(" "));
        speed->setForeground(brush);
        speed->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        ui.threads->setItem(tableRow, 1, speed);
        auto* description = new QTableWidgetItem(QStringLiteral(" "));
        description->setForeground(brush);
        ui.threads->setItem(tableRow, 2, description);
    }
    ui.threads->resizeColumnToContents(0);
}

// Second half of a stop: finds the server from the thread ids, removes their rows and marks the
// server stopped. Of the row argument only the sign matters.
void ServersPanel::slotThreadsStopped(QList<quint32> threadIds, int row)
{
    if (ui.window)
        ui.window->setCursor(Qt::ArrowCursor);
    // The close stops every connection without a row: the servers keep
    // their enabled flags for the next start.
    if (row < 0)
        return;
    // The server whose recorded threads these are (rows may have moved since
    // the request); ids nobody recorded (a second answer to one stop) change
    // nothing.
    quint32 serverId = 0;
    bool found = false;
    // The first id that is recorded for a server settles it for the whole list, so one answer must
    // hold the threads of one server only.
    for (quint32 threadId : qAsConst(threadIds)) {
        for (const NntpServer* server : qAsConst(store->servers)) {
            if (rows.threadsOf(server->id).contains(threadId)) {
                serverId = server->id;
                found = true;
                break;
            }
        }
        if (found)
            break;
    }
    if (!found)
        return;

    // Asked before rows.remove() shrinks the record, which would make the offset too large. Each
    // removal moves up the table rows below it, so the order in which remove() lists them matters.
    const int base = reservedRows();
    for (int removed : rows.remove(threadIds))
        ui.threads->removeRow(base + removed);
    // An article left waiting would make showPendingArticles() create a new clock entry for a
    // thread that has ended.
    for (quint32 threadId : qAsConst(threadIds)) {
        articleShown.remove(threadId);
        pendingArticles.remove(threadId);
    }
    rows.forgetServer(serverId);
    // Left in the set, the id would make every later stop of this server be ignored.
    stopPending.remove(serverId);

    NntpServer* server = store->findLast(serverId);
    if (!server)
        return;
    markStopped(server);
    // remove() tells whether a start was waiting and clears it in one step. markStopped() has just
    // cleared the active flag, so the same button action now starts the server.
    if (startWhenStopped.remove(serverId)) {
        const int serverRow = rowOfServer(serverId);
        if (serverRow >= 0)
            pushButtonStartStopServer(serverRow);
    }
}

void ServersPanel::slotLabelInfoStartServerBlink()
{
    if (ui.hint->isHidden())
        return;
    // Each call swaps the text for nothing or back again, so the caller's rhythm sets the speed of
    // the blinking.
    ui.hint->setText(ui.hint->text().isEmpty() ? hintText : QString());
}

// ------------------------------------------------------------ connection rows

void ServersPanel::setConnectionText(quint32 threadId, int column, const QString& text)
{
    // A newer state replaces an article not shown yet.
    if (column == 2)
        pendingArticles.remove(threadId);
    // A signal from a thread that has no row any more, such as a late one after a stop, ends here.
    // The index counts connections only, so the reserved rows are added for the table.
    const int row = rows.rowOf(threadId);
    if (row < 0)
        return;
    if (QTableWidgetItem* item = ui.threads->item(reservedRows() + row, column))
        item->setText(text);
}

void ServersPanel::slotThreadIdle(quint32 threadId)
{
    setConnectionText(threadId, 2, mwTr(" Idle"));
}

// Nothing is written, because the slots for the single commands say more precisely what the
// connection does.
void ServersPanel::slotThreadWorking(quint32) {}

void ServersPanel::slotThreadPaused(quint32 threadId)
{
    setConnectionText(threadId, 2,
                      ConnectionStatus::pausedText(timedPauseText ? timedPauseText() : QString()));
}

void ServersPanel::slotThreadCurrentSpeedBytesPerSec(quint64 speed, quint32 threadId)
{
    setConnectionText(threadId, 1, ConnectionStatus::speedText(speed));
}

void ServersPanel::setArticleTextInterval(int ms)
{
    // A negative value counts as 0, and with 0 each article is shown as soon as it comes.
    articleTimer.setInterval(qMax(0, ms));
}

void ServersPanel::slotThreadBody(const QString& article, quint32 threadId)
{
    // Limits how often a connection's article text changes. A thread seen for the first time gets
    // a clock that is not valid yet, so its first article appears at once. With 200 ms, an article
    // at 0 ms is shown, one at 50 ms waits and starts the timer, one at 120 ms takes its place,
    // and that last one appears at about 250 ms.
    QElapsedTimer& shown = articleShown[threadId];
    if (!shown.isValid() || shown.elapsed() >= articleTimer.interval()) {
        setConnectionText(threadId, 2, mwTr(" Downloading ") + article);
        shown.start();
        return;
    }
    pendingArticles.insert(threadId, article);
    // A timer already running is left alone: restarting it for each article would put off the
    // display for as long as articles keep coming quickly.
    if (!articleTimer.isActive())
        articleTimer.start();
}

void ServersPanel::showPendingArticles()
{
    // The waiting articles are moved out first, because setConnectionText() removes entries from
    // pendingArticles and would change the hash during the loop.
    const QHash<quint32, QString> pending = std::exchange(pendingArticles, {});
    for (auto it = pending.cbegin(); it != pending.cend(); ++it) {
        setConnectionText(it.key(), 2, mwTr(" Downloading ") + it.value());
        // The clock starts again here too, so the next article keeps its distance from this one.
        articleShown[it.key()].start();
    }
}

void ServersPanel::slotThreadConnect(quint32 threadId)
{
    setConnectionText(threadId, 2, mwTr(" Connecting to server"));
}

void ServersPanel::slotThreadDisconnect(quint32 threadId)
{
    setConnectionText(threadId, 2, mwTr(" Disconnecting from server"));
}

void ServersPanel::slotThreadGetGroups(quint32 threadId)
{
    setConnectionText(threadId, 2, mwTr(" Downloading Groups"));
}

void ServersPanel::slotThreadSelectGroup(const QString& group, quint32 threadId)
{
    setConnectionText(threadId, 2, mwTr(" Select group %1").arg(group));
}

void ServersPanel::slotThreadStat(const QString& message, quint32 threadId)
{
    setConnectionText(threadId, 2, mwTr(" Stat %1").arg(message));
}

void ServersPanel::slotThreadHelp(quint32 threadId)
{
    setConnectionText(threadId, 2, mwTr(" Help"));
}

void ServersPanel::slotThreadCapabilities(quint32 threadId)
{
    setConnectionText(threadId, 2, mwTr(" Capabilities"));
}

void ServersPanel::slotThreadDate(quint32 threadId)
{
    setConnectionText(threadId, 2, mwTr(" Date"));
}

void ServersPanel::slotThreadErrorConnect(quint32 threadId, NzbSegment*, const QString& message)
{
    setConnectionText(threadId, 2, QLatin1Char(' ') + message);
    QLOG_ERROR() << mwTr("Thread %1: %2").arg(threadId).arg(message);
}

void ServersPanel::slotThreadSegmentIsMissing(quint32 threadId, NzbSegment* segment)
{
    // Without a segment the message is still shown, with an empty id.
    const QString text =
            mwTr(" Segment is missing on server: %1").arg(segment ? segment->getMessageId() : QString());
    setConnectionText(threadId, 2, text);
    // The download list logs the segment once when no server has it; this
    // server's answer alone is a detail (another server may still have it).
    QLOG_DEBUG() << mwTr("Thread %1: %2").arg(threadId).arg(text);
}

// ------------------------------------------------------------ import

void ServersPanel::importServers(const QList<NntpServer*>& servers, quint16 flags)
{
    ServerImportMerge::Hooks hooks;
    hooks.askReplace = [](const QString& nickname) {
        return MessageBoxSeam::question(nullptr, mwTr("Gravelwick+"),
                                        mwTr("The Server \"%1\" already exists.").arg(nickname) +
                                                QLatin1Char('\n') + mwTr("Do you want to replace it?"));
    };
    // This goes through the start/stop button's action, which stops a server only if its active
    // flag is set. The stop is merely requested, so the server may still be stopping when the
    // merge ends.
    hooks.stopServer = [this](NntpServer* running) {
        const int row = rowOfServer(running->id);
        if (row >= 0)
            pushButtonStartStopServer(row);
    };
    restartList = ServerImportMerge::merge(*store, servers, flags, hooks);

    delete signalMapper;
    // fillServersTable() deletes the mapper again, so the pointer must not keep the old address.
    signalMapper = nullptr;
    disconnect(ui.servers, &QTableWidget::cellDoubleClicked, this, &ServersPanel::slotCellDoubleClicked);
    // From the last row upwards, so that the numbers of the rows still to be removed stay the
    // same.
    for (int row = ui.servers->rowCount() - 1; row >= 0; --row)
        ui.servers->removeRow(row);
    fillServersTable();
    growWindow();
    // Asked to be silent (a command line), the failure is only logged.
    if (flags & ServerImportMerge::Silent)
        save();
    else
        saveAndTell();

    if ((flags & ServerImportMerge::Start) && !restartList.isEmpty()) {
        // A second import may come while the box of an earlier one is still open; that box is
        // closed before its pointer is replaced.
        closeWaitBox();
        dialogWaitRestart = new DialogWait(ui.window);
        dialogWaitRestart->setText(mwTr("Please Wait..."));
        dialogWaitRestart->setModal(true);
        dialogWaitRestart->show();
        connect(&timerRestartServers, &QTimer::timeout, this, &ServersPanel::slotRestartServersAfterImport,
                Qt::UniqueConnection);
        // The delay gives the stops requested during the merge time to finish. A new start() on a
        // running timer begins the wait again.
        timerRestartServers.start(restartDelayMs);
    }
}

void ServersPanel::closeWaitBox()
{
    if (dialogWaitRestart) {
        dialogWaitRestart->close();
        dialogWaitRestart->deleteLater();
    }
    // With the pointer cleared, another call finds nothing to close, so this may be called whether
    // or not a box is open.
    dialogWaitRestart = nullptr;
}

void ServersPanel::slotRestartServersAfterImport()
{
    disconnect(&timerRestartServers, &QTimer::timeout, this, &ServersPanel::slotRestartServersAfterImport);
    closeWaitBox();
    for (quint32 id : qAsConst(restartList)) {
        const int row = rowOfServer(id);
        // A server deleted during the wait has no row; the -1 then gives a null server and the id
        // is skipped.
        NntpServer* server = serverAtRow(row);
        if (!server)
            continue;
        // A stopped server is started by the button's action, which would stop one that is active.
        // An active server is therefore either noted for later, if its stop is still under way, or
        // left running.
        if (!server->isActive)
            pushButtonStartStopServer(row);
        else if (stopPending.contains(id))
            // Replaced while running and still stopping: start it once it has.
            startWhenStopped.insert(id);
    }
}
