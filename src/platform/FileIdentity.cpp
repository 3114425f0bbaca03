/*
 * Builds an identity from two looks at one name, a stat for device and inode and a second call for
 * the file handle, and compares such identities. The handle shrinks to a 64-bit digest, so an
 * identity stays a small plain value. Only a failed stat makes the lookup fail.
 */
#include "platform/FileIdentity.h"

#include <QFile>

#include <cstddef>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

// FNV-1a over the handle's type and bytes; never 0, which means "none".
// storage holds the handle as name_to_handle_at filled it.
quint64 handleDigest(const unsigned char* storage)
{
    const auto* handle = reinterpret_cast<const struct file_handle*>(storage);
    const unsigned char* bytes = storage + offsetof(struct file_handle, f_handle);
    quint64 digest = 14695981039346656037ull;
    const auto mix = [&digest](unsigned char byte) {
        digest ^= byte;
        digest *= 1099511628211ull;
    };
    const quint32 type = quint32(handle->handle_type);
    // Lowest byte first, whatever the machine's byte order: type 0x81 mixes 0x81, 0, 0, 0.
    for (int shift = 0; shift < 32; shift += 8)
        mix(static_cast<unsigned char>(type >> shift));
    for (unsigned int i = 0; i < handle->handle_bytes && i < MAX_HANDLE_SZ; ++i)
        mix(bytes[i]);
    return digest == 0 ? 1 : digest;
}

}  // namespace

bool FileIdentity::sameObject(const FileIdentity& other) const
{
    if (device != other.device || inode != other.inode)
        return false;
    // A missing handle matches any, so matches do not chain: handles 5 and 9 each match 0 but not
    // each other.
    return handle == 0 || other.handle == 0 || handle == other.handle;
}

bool FileIdentity::at(int folder, const char* name, FileIdentity* identity, bool* regularFile)
{
    struct stat st;
    if (::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    // Written only once the stat has succeeded, so a failed lookup leaves the caller's identity as
    // it was.
    identity->device = quint64(st.st_dev);
    identity->inode = quint64(st.st_ino);
    identity->handle = 0;
    alignas(struct file_handle) unsigned char storage[sizeof(struct file_handle) + MAX_HANDLE_SZ];
    auto* handle = reinterpret_cast<struct file_handle*>(storage);
    // The kernel reads the room available from here and overwrites it with the handle's real
    // length, which handleDigest() then relies on.
    handle->handle_bytes = MAX_HANDLE_SZ;
    int mount = 0;
    // Without AT_SYMLINK_FOLLOW a link is not followed, as with the stat.
    if (::name_to_handle_at(folder, name, handle, &mount, 0) == 0)
        identity->handle = handleDigest(storage);
    if (regularFile)
        *regularFile = S_ISREG(st.st_mode);
    return true;
}

bool FileIdentity::of(const QString& path, FileIdentity* identity)
{
    return at(AT_FDCWD, QFile::encodeName(path).constData(), identity);
}
