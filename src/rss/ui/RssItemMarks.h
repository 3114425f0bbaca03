#pragma once

#include <QCoreApplication>
#include <QList>
#include <QPair>
#include <QString>

#include <functional>

class QObject;
class QPushButton;
class QTableWidgetItem;
class QWidget;
class RssResult;
class RssResultsTable;
class RssStore;
class RssTreeRows;
struct RssCommand;

// The read and favourite marks of the items on the page: set from the
// table and the buttons, shown at once with the feeds' unread counts, and
// queued for the command thread to write; a mark it could not write is
// told once for its reason and undone.
class RssItemMarks
{
    // The user reads these texts as the panel's own.
    Q_DECLARE_TR_FUNCTIONS(RssPanel)

public:
    using Queue = std::function<void(const RssCommand& command)>;

    // context: the object the store's counts are delivered to.
    RssItemMarks(QObject* context, QWidget* window, QPushButton* favourite, RssResultsTable& table,
                 RssStore* store, RssTreeRows& rows);

    void setQueue(Queue queue) { queueCommand = std::move(queue); }

    // The favourite button offers the other mark of an item so marked.
    void showFavouriteButton(bool favourite);
    // The item shown in the details pane is read.
    void markRead(RssResult* item, const QList<QTableWidgetItem*>& cells);
    // A double click on the star cell turns the mark.
    void toggleFavourite(QTableWidgetItem* cell);
    void toggleFavouriteOfSelection();
    void markUnreadOfSelection();
    void markAllRead();
    void refused(int kind, const QList<quint64>& resultIds, bool value, const QString& error);
    // New items of the feed: the command thread counts it again, after the
    // marks queued before; counted() shows its answer (error: why none).
    void countUnread(int feedId);
    void counted(int feedId, quint64 count, const QString& error);

private:
    void queue(int kind, const QList<quint64>& resultIds, bool value);
    void queue(const RssCommand& command);
    // A mark just queued changed the feed's count by delta.
    void noteCountChange(int feedId, qint64 delta);

    struct CountChange
    {
        quint64 queued;  // the mark's place in the queue
        int feedId;
        qint64 delta;
    };

    QObject* context;
    QWidget* window;
    QPushButton* favourite;
    RssResultsTable& table;
    RssStore* store;
    RssTreeRows& rows;
    Queue queueCommand;
    QString lastRefusal;
    // Commands queued so far; the counts asked and not answered yet (feed,
    // place in the queue); the marks queued since the oldest of them. A
    // count holds the marks queued before it and none after.
    quint64 queued = 0;
    QList<QPair<int, quint64>> counting;
    QList<CountChange> countChanges;
};
