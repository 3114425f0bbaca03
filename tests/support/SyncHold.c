/* Preloaded (LD_PRELOAD) into a real program process by a test that kills it
 * while a file is being written. The first fsync or fdatasync of a file whose
 * name starts with $GW_HOLD_SYNC_PREFIX creates the file $GW_HOLD_SYNC_MARKER
 * and waits there, so the kill lands on that point however loaded the
 * machine is, instead of racing a poll against the write. A marker that
 * already exists means an earlier run held: later runs pass straight
 * through. The wait is bounded, so a test that never kills cannot hang. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

enum { kHoldSeconds = 120 };

static void holdIfNamed(int fd)
{
    const char* prefix = getenv("GW_HOLD_SYNC_PREFIX");
    const char* marker = getenv("GW_HOLD_SYNC_MARKER");
    if (!prefix || !*prefix || !marker || !*marker)
        return;
    char link[64];
    char path[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, sizeof path - 1);
    if (n <= 0)
        return;
    path[n] = '\0';
    const char* slash = strrchr(path, '/');
    const char* name = slash ? slash + 1 : path;
    if (strncmp(name, prefix, strlen(prefix)) != 0)
        return;
    const int made = open(marker, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (made < 0)
        return;
    close(made);
    struct timespec left = {kHoldSeconds, 0};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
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
