#include "platform/DeferredRemoval.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStringList>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/SafeRemove.h"

const char* const DeferredRemoval::kPrefix = ".gravelwick-removing-";

namespace {

// Never destroyed: the thread may still be removing while the program exits,
// and a kill mid-way only leaves names removeLeftovers() knows.
struct Remover
{
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<QString> pending;
    int busy = 0;
    bool started = false;

    void add(const QString& path)
    {
        std::lock_guard<std::mutex> lock(mutex);
        pending.push_back(path);
        if (!started) {
            started = true;
            std::thread(&Remover::work, this).detach();
        }
        changed.notify_all();
    }

    void work()
    {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            changed.wait(lock, [this] { return !pending.empty(); });
            const QString path = pending.front();
            pending.pop_front();
            ++busy;
            lock.unlock();
            SafeRemove::removeTree(path);
            lock.lock();
            --busy;
            changed.notify_all();
        }
    }
};

Remover& remover()
{
    static Remover* instance = new Remover;
    return *instance;
}

QString newName(const QString& folder)
{
    QString token;
    for (int i = 0; i < 4; ++i)
        token += QStringLiteral("%1").arg(QRandomGenerator::system()->generate(), 8, 16, QLatin1Char('0'));
    return folder + QLatin1Char('/') + QLatin1String(DeferredRemoval::kPrefix) + token;
}

bool isFolder(const QString& path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

bool DeferredRemoval::removeFolderLater(const QString& path)
{
    const QString folder = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const QString parent = QFileInfo(folder).absolutePath();
    if (folder == parent || !isFolder(folder))
        return false;
    const QString aside = newName(parent);
    if (::renameat2(AT_FDCWD, QFile::encodeName(folder).constData(), AT_FDCWD,
                    QFile::encodeName(aside).constData(), RENAME_NOREPLACE) != 0)
        return false;
    remover().add(aside);
    return true;
}

bool DeferredRemoval::removeFilesLater(const QString& folder, QStringList& paths)
{
    if (paths.isEmpty())
        return false;
    const QString aside = newName(QDir::cleanPath(QFileInfo(folder).absoluteFilePath()));
    if (::mkdir(QFile::encodeName(aside).constData(), 0700) != 0)
        return false;
    QStringList left;
    for (const QString& path : qAsConst(paths)) {
        const QString to = aside + QLatin1Char('/') + QFileInfo(path).fileName();
        if (::renameat2(AT_FDCWD, QFile::encodeName(path).constData(), AT_FDCWD,
                        QFile::encodeName(to).constData(), RENAME_NOREPLACE) != 0)
            left << path;
    }
    const bool moved = left.size() < paths.size();
    paths = left;
    remover().add(aside);
    return moved;
}

void DeferredRemoval::removeLeftovers(const QString& folder)
{
    if (folder.isEmpty())
        return;
    const QFileInfoList left =
            QDir(folder).entryInfoList({QLatin1String(kPrefix) + QLatin1Char('*')},
                                       QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    static const QRegularExpression ours(
            QStringLiteral("^%1[0-9a-f]{32}$").arg(QRegularExpression::escape(QLatin1String(kPrefix))));
    for (const QFileInfo& info : left) {
        if (ours.match(info.fileName()).hasMatch())
            remover().add(info.absoluteFilePath());
    }
}

bool DeferredRemoval::waitUntilDone(int timeoutMs)
{
    Remover& r = remover();
    std::unique_lock<std::mutex> lock(r.mutex);
    return r.changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&r] { return r.pending.empty() && r.busy == 0; });
}
