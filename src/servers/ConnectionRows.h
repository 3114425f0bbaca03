#pragma once

#include <QHash>
#include <QList>

// Which connection thread shows in which connection row, and which threads
// each running server has. Rows count from 0 over the connection rows only;
// the table may hold rows of its own above them. A server's rows are one
// block, in the order of its thread ids.
class ConnectionRows
{
public:
    // Records a started server's threads at the end; returns the row of the
    // first one. A server already recorded loses its old list first.
    int add(quint32 serverId, const QList<quint32>& threadIds);

    // Forgets the given threads (those not recorded are skipped) and moves
    // the rows below them up. Returns the rows to take out of the table,
    // highest first, so removing them in order keeps the others in place.
    QList<int> remove(const QList<quint32>& threadIds);

    // Drops the server's thread list (its rows must be gone by then).
    void forgetServer(quint32 serverId) { serverThreads.remove(serverId); }

    bool hasServer(quint32 serverId) const { return serverThreads.contains(serverId); }
    QList<quint32> threadsOf(quint32 serverId) const { return serverThreads.value(serverId); }
    // -1 for a thread without a row.
    int rowOf(quint32 threadId) const { return threadRows.value(threadId, -1); }
    int count() const { return rowCount; }
    bool isEmpty() const { return rowCount == 0; }

private:
    QHash<quint32, QList<quint32>> serverThreads;
    QHash<quint32, int> threadRows;
    int rowCount = 0;
};
