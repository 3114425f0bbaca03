#pragma once

#include <QString>
#include <QVector>

#include <cstddef>
#include <functional>

// Reads the headers of one RAR 5.0 volume and says where the bytes of its
// entries lie, for sets whose entries are stored without compression: such a
// set is unpacked by copying those byte ranges, no library pass needed. Every
// length and offset comes from outside and is checked against the volume's
// size before it is used; anything this reader does not fully understand
// (compression, solid or encrypted archives, links, unchecked hashes, older
// formats) is refused, and the caller takes the library's road instead.
class RarStoreReader
{
public:
    // Reads size bytes at offset into buffer; false when it cannot.
    using ReadAt = std::function<bool(quint64 offset, void* buffer, size_t size)>;

    struct Piece
    {
        QString name;  // as stored, '/' between folders
        bool directory = false;
        quint64 dataOffset = 0;    // where its bytes start in the volume
        quint64 size = 0;          // its bytes in this volume
        quint64 unpackedSize = 0;  // of the whole entry
        bool splitBefore = false;  // goes on from the previous volume
        bool splitAfter = false;   // goes on in the next volume
        bool hasCrc = false;
        // Of this piece's bytes when splitAfter, of the whole entry otherwise.
        quint32 crc = 0;
        bool unixHost = false;
        quint32 attributes = 0;
        bool hasMtime = false;
        qint64 mtimeNs = 0;  // since 1970, UTC
    };

    struct Volume
    {
        bool multiVolume = false;  // part of a set of volumes
        bool numbered = false;     // the header gave number (absent in a first volume)
        quint64 number = 0;        // 0 for the first volume
        bool last = true;          // no volume follows
        QVector<Piece> pieces;     // in the order they are stored
    };

    // Bounds that keep a hostile volume from costing without limit.
    static const quint64 kMaxHeaderSize = 2 * 1024 * 1024;
    static const int kMaxPieces = 100000;
    static const int kMaxHeaders = 1000000;

    // Reads the volume whose bytes read gives, fileSize long. Returns an
    // empty text when every header was read and every entry is stored;
    // otherwise why not, and volume is left in an unspecified state.
    static QString read(const ReadAt& read, quint64 fileSize, Volume* volume);
    // The same for a file; fd stays open and its offset is not used.
    static QString readFile(int fd, Volume* volume);
};
