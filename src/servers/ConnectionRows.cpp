#include "servers/ConnectionRows.h"

#include <algorithm>

int ConnectionRows::add(quint32 serverId, const QList<quint32>& threadIds)
{
    const int first = rowCount;
    if (threadIds.isEmpty())
        return first;
    serverThreads.insert(serverId, threadIds);
    for (quint32 id : threadIds) {
        // A thread id is handed out once per process; one seen again keeps
        // its first row rather than leaving a row nobody removes.
        if (threadRows.contains(id))
            continue;
        threadRows.insert(id, rowCount++);
    }
    return first;
}

QList<int> ConnectionRows::remove(const QList<quint32>& threadIds)
{
    QList<int> removed;
    for (quint32 id : threadIds) {
        const auto it = threadRows.find(id);
        if (it == threadRows.end())
            continue;
        removed.append(it.value());
        threadRows.erase(it);
    }
    if (removed.isEmpty())
        return removed;
    std::sort(removed.begin(), removed.end(), std::greater<int>());
    // Each remaining row moves up by the number of removed rows above it,
    // whether or not the removed rows were one block.
    for (auto it = threadRows.begin(); it != threadRows.end(); ++it) {
        const int row = it.value();
        const int above =
                int(std::count_if(removed.cbegin(), removed.cend(), [row](int r) { return r < row; }));
        it.value() = row - above;
    }
    rowCount -= removed.size();
    return removed;
}
