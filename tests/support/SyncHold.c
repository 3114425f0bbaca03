/* Preloaded (LD_PRELOAD) into a real program process by a test that kills it
 * while a file is being written. It holds the program at the first of these
 * calls and waits there, so the kill lands on that point however loaded the
 * machine is, instead of racing a poll against the write:
 * - an fsync or fdatasync of a file whose name starts with
 *   $GW_HOLD_SYNC_PREFIX;
 * - a write into a file that already holds some bytes, below a folder whose
 *   name starts with one of the comma-separated $GW_HOLD_WRITE_FOLDER (an
 *   output half written, the next piece on its way);
 * - a rename (renameat2) to a path below a folder whose name starts with one
 *   of the comma-separated $GW_HOLD_RENAME_FOLDER, once $GW_HOLD_RENAME_SKIP
 *   (0 when unset) such renames went through (files moving one by one, the
 *   next on its way); a hold ends in the marker as above;
 * - an rmdir of a path below a folder whose name starts with one of the
 *   comma-separated $GW_HOLD_RMDIR_FOLDER (the files moved, their emptied
 *   folders going).
 * Before it waits it creates the file $GW_HOLD_MARKER. A marker that already
 * exists means an earlier run held: later runs pass straight through. The
 * wait is bounded, so a test that never kills cannot hang. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

enum { kHoldSeconds = 120 };

/* The path fd was opened at, or 0. */
static int pathOf(int fd, char* path, size_t size)
{
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, size - 1);
    if (n <= 0 || path[0] != '/')
        return 0;
    path[n] = '\0';
    return 1;
}

static void hold(void)
{
    const char* marker = getenv("GW_HOLD_MARKER");
    if (!marker || !*marker)
        return;
    const int made = open(marker, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (made < 0)
        return;
    close(made);
    struct timespec left = {kHoldSeconds, 0};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

static void holdIfNamed(int fd)
{
    const char* prefix = getenv("GW_HOLD_SYNC_PREFIX");
    if (!prefix || !*prefix)
        return;
    char path[PATH_MAX];
    if (!pathOf(fd, path, sizeof path))
        return;
    const char* slash = strrchr(path, '/');
    if (strncmp(slash + 1, prefix, strlen(prefix)) == 0)
        hold();
}

/* True when a folder on path (not its last component) starts with one of the
 * comma-separated prefixes. */
static int belowFolder(const char* path, const char* prefixes)
{
    const char* last = strrchr(path, '/');
    for (const char* part = path + 1; part < last; part = strchr(part, '/') + 1) {
        for (const char* p = prefixes; *p;) {
            const char* end = strchr(p, ',');
            const size_t n = end ? (size_t)(end - p) : strlen(p);
            if (n > 0 && strncmp(part, p, n) == 0)
                return 1;
            p += n + (end ? 1 : 0);
        }
    }
    return 0;
}

static void holdIfWritingBelow(int fd)
{
    const char* prefixes = getenv("GW_HOLD_WRITE_FOLDER");
    if (!prefixes || !*prefixes)
        return;
    struct stat st;
    char path[PATH_MAX];
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0 || !pathOf(fd, path, sizeof path))
        return;
    if (belowFolder(path, prefixes))
        hold();
}

int fsync(int fd)
{
    static int (*real)(int);
    if (!real)
        real = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
    holdIfNamed(fd);
    return real(fd);
}

int fdatasync(int fd)
{
    static int (*real)(int);
    if (!real)
        real = (int (*)(int))dlsym(RTLD_NEXT, "fdatasync");
    holdIfNamed(fd);
    return real(fd);
}

ssize_t write(int fd, const void* data, size_t size)
{
    static ssize_t (*real)(int, const void*, size_t);
    if (!real)
        real = (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
    holdIfWritingBelow(fd);
    return real(fd, data, size);
}

ssize_t pwrite(int fd, const void* data, size_t size, off_t at)
{
    static ssize_t (*real)(int, const void*, size_t, off_t);
    if (!real)
        real = (ssize_t(*)(int, const void*, size_t, off_t))dlsym(RTLD_NEXT, "pwrite");
    holdIfWritingBelow(fd);
    return real(fd, data, size, at);
}

ssize_t pwrite64(int fd, const void* data, size_t size, off64_t at)
{
    static ssize_t (*real)(int, const void*, size_t, off64_t);
    if (!real)
        real = (ssize_t(*)(int, const void*, size_t, off64_t))dlsym(RTLD_NEXT, "pwrite64");
    holdIfWritingBelow(fd);
    return real(fd, data, size, at);
}

/* Uncached writes of copied archive entries come this way. */
ssize_t pwritev2(int fd, const struct iovec* iov, int count, off_t at, int flags)
{
    static ssize_t (*real)(int, const struct iovec*, int, off_t, int);
    if (!real)
        real = (ssize_t(*)(int, const struct iovec*, int, off_t, int))dlsym(RTLD_NEXT, "pwritev2");
    holdIfWritingBelow(fd);
    return real(fd, iov, count, at, flags);
}

ssize_t pwritev64v2(int fd, const struct iovec* iov, int count, off64_t at, int flags)
{
    static ssize_t (*real)(int, const struct iovec*, int, off64_t, int);
    if (!real)
        real = (ssize_t(*)(int, const struct iovec*, int, off64_t, int))dlsym(RTLD_NEXT, "pwritev64v2");
    holdIfWritingBelow(fd);
    return real(fd, iov, count, at, flags);
}

/* The path name takes from the folder fd (AT_FDCWD: the working folder). */
static int pathAt(int fd, const char* name, char* path, size_t size)
{
    char folder[PATH_MAX];
    if (name[0] == '/')
        return snprintf(path, size, "%s", name) < (int)size;
    if (fd == AT_FDCWD) {
        if (!getcwd(folder, sizeof folder))
            return 0;
    } else if (!pathOf(fd, folder, sizeof folder)) {
        return 0;
    }
    return snprintf(path, size, "%s/%s", folder, name) < (int)size;
}

int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned int flags)
{
    static int (*real)(int, const char*, int, const char*, unsigned int);
    static int seen = 0;
    if (!real)
        real = (int (*)(int, const char*, int, const char*, unsigned int))dlsym(RTLD_NEXT, "renameat2");
    const char* prefixes = getenv("GW_HOLD_RENAME_FOLDER");
    char path[PATH_MAX];
    const int counted =
            prefixes && *prefixes && pathAt(toFolder, to, path, sizeof path) && belowFolder(path, prefixes);
    if (counted) {
        const char* skip = getenv("GW_HOLD_RENAME_SKIP");
        if (seen >= (skip ? atoi(skip) : 0))
            hold();
    }
    const int result = real(fromFolder, from, toFolder, to, flags);
    /* Only the renames that went through count: a taken name is tried again. */
    if (counted && result == 0)
        ++seen;
    return result;
}

int rmdir(const char* folder)
{
    static int (*real)(const char*);
    if (!real)
        real = (int (*)(const char*))dlsym(RTLD_NEXT, "rmdir");
    const char* prefixes = getenv("GW_HOLD_RMDIR_FOLDER");
    char path[PATH_MAX];
    if (prefixes && *prefixes && pathAt(AT_FDCWD, folder, path, sizeof path) && belowFolder(path, prefixes))
        hold();
    return real(folder);
}
