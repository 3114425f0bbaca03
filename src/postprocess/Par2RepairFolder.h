#pragma once

#include <QHash>
#include <QString>

#include <vector>

#include <sys/types.h>

class QDir;

// The regular files of the folder a PAR2 repair works in, never reached
// through a link, each opened read-only once when first needed and closed
// when the folder goes.
class Par2RepairFolder
{
public:
    struct File
    {
        QString path;
        QString name;
        qint64 size = 0;
        dev_t dev = 0;
        ino_t ino = 0;
        int fd = -1;
        bool isVolume = false;
    };

    Par2RepairFolder() = default;
    ~Par2RepairFolder();
    Par2RepairFolder(const Par2RepairFolder&) = delete;
    Par2RepairFolder& operator=(const Par2RepairFolder&) = delete;

    // Lists the folder's files by name; the one at indexPath counts as a
    // recovery volume whatever its name.
    void list(const QDir& folder, const QString& indexPath);

    int count() const { return static_cast<int>(files.size()); }
    File& operator[](int i) { return files[static_cast<size_t>(i)]; }
    const File& operator[](int i) const { return files[static_cast<size_t>(i)]; }
    // -1 when the folder has no file of that name.
    int find(const QString& name) const { return byName.value(name, -1); }
    // The index file given to list(), or -1 when it is not in the folder.
    int indexFile() const { return index; }
    // Opens file i unless it is open; false when it cannot be.
    bool open(int i);

    // Reads size bytes at offset whole; false on an error or a short file.
    static bool readAt(int fd, void* buffer, size_t size, qint64 offset);

private:
    std::vector<File> files;
    QHash<QString, int> byName;
    int index = -1;
};
