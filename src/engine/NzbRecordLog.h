#pragma once

#include <QByteArray>
#include <QList>

// The change log kept beside a queue record ("Nzb_<id>.log"): what changed
// since the record was written, so a decoded file costs what it changed
// instead of a rewrite of the whole record. It starts with a header naming
// the record it belongs to (the record's digest) and holds framed entries,
// each one a change image checked by its own CRC-32. Appends only ever add
// to its end; a kill during an append leaves a cut-short last entry, which
// replay ignores. A header whose mark was damaged still names its record by
// the digest, and its checked entries are read.
class NzbRecordLog
{
public:
    static constexpr int kDigestSize = 16;
    static constexpr int kHeaderSize = 8 + kDigestSize;

    // The header for the record whose digest (its last 16 bytes) is given.
    static QByteArray header(const QByteArray& recordDigest);
    // One entry around a change image.
    static QByteArray entry(const QByteArray& change);

    struct Replay
    {
        bool belongs = false;       // the header names the record given
        QList<QByteArray> changes;  // whole entries, in the order written
        qint64 validBytes = 0;      // header and whole entries
        bool cutShort = false;      // bytes after the last whole entry
        // Bytes not taken in that no kill leaves behind: a header that is
        // not ours, or a whole entry failing its check. A kill only cuts the
        // end off.
        bool damaged = false;
    };
    // Whether a log starting with these bytes belongs to the record whose
    // digest is given (its mark is not looked at).
    static bool names(const QByteArray& logStart, const QByteArray& recordDigest);
    // Reads a log's bytes for the record whose digest is given.
    static Replay read(const QByteArray& log, const QByteArray& recordDigest);

private:
    NzbRecordLog() = delete;
};
