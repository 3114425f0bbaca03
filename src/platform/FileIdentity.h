#pragma once

#include <QString>
#include <QtGlobal>

// What tells one file system object from the next one at its name: device,
// inode and, where the file system gives one, a digest of its file handle,
// which holds the inode's generation. The inode number alone is not enough:
// a file made right after a deletion often gets the number just freed (and
// the same birth time, which the kernel keeps at tick granularity).
struct FileIdentity
{
    quint64 device = 0;
    quint64 inode = 0;
    quint64 handle = 0;  // 0 when the file system gives no handle

    bool isKnown() const { return inode != 0; }
    void forget() { *this = FileIdentity(); }
    // Device and inode equal, and the handles when both are known (an
    // identity noted without one still matches by device and inode).
    bool sameObject(const FileIdentity& other) const;

    // Of what name in folder (a descriptor, or AT_FDCWD) names itself, links
    // not followed; false when it cannot be looked at.
    static bool at(int folder, const char* name, FileIdentity* identity, bool* regularFile = nullptr);
    static bool of(const QString& path, FileIdentity* identity);
};
