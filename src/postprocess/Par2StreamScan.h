#pragma once

#include <QtGlobal>

#include <memory>

#include "postprocess/Par2FileScan.h"

// Builds a Par2FileScan from a file's bytes as they are written, so a file
// just assembled need not be read back for its checksums. Only bytes that
// come in order from offset 0 count: a seek back or a gap breaks the scan,
// and the caller then reads the file back instead. So does a file that runs
// past the slices a set can protect (Par2Set::kMaxSlices): their checksums
// would serve no set, and tiny slices would hold memory without bound.
class Par2StreamScan
{
public:
    // Where the hashing runs: on the thread that feeds the bytes, or on a
    // thread of the scan's own, so a decoder goes on decoding while the
    // MD5s of what it wrote are taken (the bytes are copied for it, which
    // costs far less than hashing them).
    enum class Hashing { Inline, Alongside };

    // sliceSize 0: the whole file's MD5 instead of slice checksums.
    Par2StreamScan(quint64 sliceSize, bool whole, Hashing hashing = Hashing::Inline);
    ~Par2StreamScan();
    Par2StreamScan(const Par2StreamScan&) = delete;
    Par2StreamScan& operator=(const Par2StreamScan&) = delete;

    // The slices' MD5s are taken from the file at path instead of from
    // copies of the bytes fed: once a few slices are in the file, they are
    // read back from the page cache together and hashed in the processor's
    // vector lanes (Md5Lanes), several in the time one takes. path must be
    // the file the fed bytes are written to, in order, before each is fed
    // or soon after (the bytes fed are read once the file holds them);
    // writer, when given, is a descriptor the writer holds on it, and a
    // path that names another file is refused. Only before anything is fed, for slice checksums hashed alongside,
    // on a processor with such lanes; false otherwise (nothing changes).
    bool hashFromFile(const QString& path, int writer = -1);
    // How many slices of sliceSize hashFromFile hashes at once on this
    // processor; 0 when it would not take them.
    static int lanesFor(quint64 sliceSize);

    // Bytes in order, as a sequential read gives them. crc, when not null,
    // is their CRC-32, so they are not read again for it.
    void feed(const char* data, qint64 size, const quint32* crc = nullptr);
    // Bytes written at offset: counted when they go on where the last ended.
    void written(quint64 offset, const char* data, qint64 size, const quint32* crc = nullptr);

    bool broken() const { return m_broken; }
    void breakOff();
    quint64 length() const { return m_fed; }
    quint64 sliceSize() const;

    // The checksums of the bytes fed, once; the last slice is padded with
    // zeros. Hashing from the file, the scan is broken afterwards when the
    // file did not hold the bytes fed (what it returns then is no scan).
    Par2FileScan finish();

    // Bytes this thread has run through MD5 in any scan so far (the first
    // 16 KiB's hash not counted): where the hashing work lands.
    static quint64 bytesHashedOnThisThread();

    // Slices read back are read in chunks of this size, one per lane.
    static constexpr qint64 kReadBackChunk = 64 * 1024;
    // What the buffers of slices read back from files hold now, in all
    // scans; and the most they held at once since the last call (which
    // starts the count again from now).
    static qint64 readBackBytesHeld();
    static qint64 takeReadBackPeak();
    // The buffers kept between groups read back, for the scans to come; a
    // stage that runs without scans (a repair) lets go of them first, or
    // they add to its peak.
    static qint64 spareReadBackBytes();
    static void dropSpareReadBackBuffers();

private:
    struct Hashes;
    struct Alongside;
    struct FromFile;
    std::unique_ptr<Hashes> h;
    std::unique_ptr<Alongside> a;
    std::unique_ptr<FromFile> f;
    quint64 m_fed = 0;
    bool m_broken = false;
};
