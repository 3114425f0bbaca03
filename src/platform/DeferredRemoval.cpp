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
#include <memory>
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
            // Closed after the removal: see removeFolder().
            ::unlinkat(parent, name, AT_REMOVEDIR);
            ::closedir(dir);
            return;
        }
    }
    ::unlinkat(parent, name, AT_REMOVEDIR);
}

// Removes the emptied folder at path, whose handle fd is closed after it.
// The last reference to a removed folder frees its block, which on a file
// system mounted with discard waits for the disk; inside rmdir() that wait
// holds the parent's lock, and every mkdir, rename and rmdir of the other
// articles' folders queued (and spun) behind it. Held open, the folder is
// freed by the close, with no lock held.
void removeFolder(const char* path, int fd)
{
    ::rmdir(path);
    if (fd >= 0)
        ::close(fd);
}

// Never destroyed: the threads may still be removing while the program
// exits, and a kill mid-way only leaves names removeLeftovers() knows.
// Several threads share the files of a folder handed over: each unlink of a
// file already on disk waits for its blocks to be discarded (a few ms for a
// raw article here), and one thread alone fell seconds behind a download,
// which then took fresh pages for its new articles instead of those freed.
struct Remover
{
    static constexpr int kThreads = 4;

    // A folder handed over, emptied file by file through its own handle, so
    // a link put in its place meanwhile is never followed: the thread that
    // removes its last file removes the folder.
    struct Folder
    {
        std::string path;
        int fd = -1;
        int left = 0;
    };
    struct Item
    {
        std::string path;                // a name in folder, or a path handed over
        std::shared_ptr<Folder> folder;  // null: a path handed over
    };

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Item> pending;
    int busy = 0;
    bool started = false;

    void add(const QString& path)
    {
        std::lock_guard<std::mutex> lock(mutex);
        pending.push_back({QFile::encodeName(path).toStdString(), nullptr});
        if (!started) {
            started = true;
            for (int i = 0; i < kThreads; ++i)
                std::thread(&Remover::work, this).detach();
        }
        changed.notify_all();
    }

    // The files straight inside a folder handed over become items of their
    // own, ahead of the folders waiting; what lies deeper goes with its
    // folder (no job's temporary folders nest deep).
    void spread(const std::string& path)
    {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0)
            return;
        if (!S_ISDIR(st.st_mode)) {
            ::unlink(path.c_str());
            return;
        }
        if ((st.st_mode & S_IRWXU) != S_IRWXU)
            ::chmod(path.c_str(), (st.st_mode & 07777) | S_IRWXU);
        std::vector<std::string> files;
        const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int keep = fd >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
        if (fd >= 0) {
            if (DIR* dir = ::fdopendir(fd)) {
                while (const dirent* entry = ::readdir(dir)) {
                    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
                        continue;
                    if (entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN || keep < 0)
                        removeTreeAt(::dirfd(dir), entry->d_name);
                    else
                        files.emplace_back(entry->d_name);
                }
                ::closedir(dir);
            } else {
                ::close(fd);
            }
        }
        if (files.empty()) {
            removeFolder(path.c_str(), keep);
            return;
        }
        auto folder = std::make_shared<Folder>();
        folder->path = path;
        folder->fd = keep;
        folder->left = int(files.size());
        std::lock_guard<std::mutex> lock(mutex);
        for (auto it = files.rbegin(); it != files.rend(); ++it)
            pending.push_front({std::move(*it), folder});
        changed.notify_all();
    }

    void work()
    {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            changed.wait(lock, [this] { return !pending.empty(); });
            const Item item = std::move(pending.front());
            pending.pop_front();
            ++busy;
            lock.unlock();
            if (!item.folder) {
                spread(item.path);
                lock.lock();
            } else {
                ::unlinkat(item.folder->fd, item.path.c_str(), 0);
                lock.lock();
                if (--item.folder->left == 0) {
                    lock.unlock();
                    removeFolder(item.folder->path.c_str(), item.folder->fd);
                    lock.lock();
                }
            }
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
