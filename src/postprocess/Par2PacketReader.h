#pragma once

#include <QByteArray>
#include <QString>

#include "postprocess/Par2Set.h"

// Reads the packets of a PAR2 2.0 file: main, file description, input-file
// slice checksums and recovery slices (where their data stands). Packets are found by their magic wherever they
// stand; one whose MD5 does not match its bytes is skipped (and counted), as
// are sound packets of other kinds and of other recovery sets. The set read
// is the one named by the first sound main packet.
class Par2PacketReader
{
public:
    // Index files are small (a few packets per file); anything larger is
    // not one we read.
    static constexpr qint64 kMaxIndexBytes = 64 * 1024 * 1024;
    // Slices this large are left to the par2 program.
    static constexpr quint64 kMaxSliceSize = 1024ull * 1024 * 1024;

    static Par2Set parse(const QByteArray& data);

    // False, with error, when the file cannot be read or is too large; a
    // file that holds no usable set gives a set without its main packet.
    static bool readFile(const QString& path, Par2Set* set, QString* error);

    // Adds what data holds to set: a set without its main packet takes the
    // first sound one (of its own set once a packet named it), then every
    // packet of that set is read; recovery slices are noted with volume and
    // their offset in data. Without a main packet, the set id is that of
    // the first sound packet.
    static void parseInto(const char* data, qint64 size, int volume, Par2Set* set);

    // The same for a whole file of any size (index or recovery volume).
    static bool readVolume(const QString& path, int volume, Par2Set* set, QString* error);

private:
    Par2PacketReader() = delete;
};
