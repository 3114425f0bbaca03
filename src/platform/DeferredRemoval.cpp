#include "platform/DeferredRemoval.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStringList>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

const char* const DeferredRemoval::kPrefix = ".gravelwick-removing-";

namespace {

// Removes name in the folder open as parent, and all below it, without
// following a link. Plain system calls only: the thread may still run while
// the program exits and Qt's own data goes.
void removeTreeAt(int parent, const char* name)
{
    struct stat st;
    if (::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return;
    if (!S_ISDIR(st.st_mode)) {
        ::unlinkat(parent, name, 0);
        return;
    }
    // Write and search rights are needed to empty it.
    if ((st.st_mode & S_IRWXU) != S_IRWXU)
        ::fchmodat(parent, name, (st.st_mode & 07777) | S_IRWXU, 0);
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
        DIR* dir = ::fdopendir(fd);
        if (!dir) {
            ::close(fd);
        } else {
            std::vector<std::string> names;
            while (const dirent* entry = ::readdir(dir)) {
                if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                    names.emplace_back(entry->d_name);
            }
            for (const std::string& inner : names)
                removeTreeAt(::dirfd(dir), inner.c_str());
            ::closedir(dir);
        }
    }
    ::unlinkat(parent, name, AT_REMOVEDIR);
}

// Never destroyed: the thread may still be removing while the program exits,
// and a kill mid-way only leaves names removeLeftovers() knows.
struct Remover
{
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::string> pending;
    int busy = 0;
    bool started = false;

    void add(const QString& path)
    {
        std::lock_guard<std::mutex> lock(mutex);
        pending.push_back(QFile::encodeName(path).toStdString());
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
            const std::string path = pending.front();
            pending.pop_front();
            ++busy;
            lock.unlock();
            removeTreeAt(AT_FDCWD, path.c_str());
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
