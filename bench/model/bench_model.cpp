// Generates an NZB of many segments, parses it and reports:
//   BENCH nzb-parse-segments-per-s, BENCH nzb-memory-bytes-per-segment,
//   BENCH queue-save-load-s
#include "engine/NzbConfiguration.h"
#include "engine/NzbFile.h"
#include "engine/NzbFiles.h"
#include "engine/NzbParser.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdio>
#include <unistd.h>

namespace {

// The second field of statm is the resident size in pages, hence the factor: 3000 pages of 4096
// bytes are 12288000 bytes. Returns 0 when it cannot be read.
qint64 residentBytes()
{
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> parts = f.readAll().split(' ');
    if (parts.size() < 2)
        return 0;
    return parts.at(1).toLongLong() * sysconf(_SC_PAGESIZE);
}

// Builds the document in memory, with markup in the subject and poster escaped as XML requires.
// The fixed seed gives the same message ids and sizes on each run, so that runs can be compared.
QByteArray makeNzb(int files, int segmentsPerFile)
{
    QRandomGenerator rng(42);
    QByteArray doc;
    // An estimate of 110 bytes per segment and 300 per file, which spares repeated growth of the
    // array: 500 files of 1000 segments reserve 55150000 bytes.
    doc.reserve(files * segmentsPerFile * 110 + files * 300);
    doc += "<?xml version=\"1.0\" encoding=\"iso-8859-1\" ?>\n"
           "<!DOCTYPE nzb PUBLIC \"-//newzBin//DTD NZB 1.0//EN\" "
           "\"http://www.newzbin.com/DTD/nzb/nzb-1.0.dtd\">\n"
           "<nzb xmlns=\"http://www.newzbin.com/DTD/2003/nzb\">\n";
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int f = 1; f <= files; ++f) {
        doc += "<file poster=\"Poster &lt;poster@example.invalid&gt;\" date=\"1700000000\" "
               "subject=\"Big.Release.2024 [" +
               QByteArray::number(f) + "/" + QByteArray::number(files) + "] - &quot;big.release.part" +
               QByteArray::number(f) + ".rar&quot; yEnc (1/" + QByteArray::number(segmentsPerFile) +
               ")\">\n"
               "<groups><group>alt.binaries.test</group></groups>\n<segments>\n";
        for (int s = 1; s <= segmentsPerFile; ++s) {
            char id[17];
            for (int k = 0; k < 16; ++k)
                id[k] = alphabet[rng.bounded(62)];
            // The id is appended as a C string below, so it needs the terminator after its 16
            // characters.
            id[16] = 0;
            doc += "<segment bytes=\"" + QByteArray::number(739000 + rng.bounded(1000)) + "\" number=\"" +
                   QByteArray::number(s) + "\">part" + QByteArray::number(s) + "of" +
                   QByteArray::number(segmentsPerFile) + "." + id + "@news.example.invalid</segment>\n";
        }
        doc += "</segments>\n</file>\n";
    }
    doc += "</nzb>\n";
    return doc;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int segments = argc > 1 ? atoi(argv[1]) : 500000;
    const int perFile = 1000;
    // Rounds down to whole files, with at least one: a request for 2500 gives 2 files and 2000
    // segments, a request for 500 gives 1 file and 1000. The figures divide by total, not by the
    // number asked for.
    const int files = qMax(1, segments / perFile);
    const int total = files * perFile;

    const QByteArray doc = makeNzb(files, perFile);
    std::fprintf(stderr, "NZB of %d files, %d segments, %lld bytes\n", files, total,
                 static_cast<long long>(doc.size()));

    // Taken once the document exists, so that its bytes are not charged to the parsed model.
    const qint64 before = residentBytes();
    QElapsedTimer timer;
    timer.start();
    QString error;
    NzbFiles* nzb = NzbParser::parse(doc, error);
    const qint64 parseNs = timer.nsecsElapsed();
    if (!nzb) {
        std::fprintf(stderr, "parse failed: %s\n", qPrintable(error));
        return 1;
    }
    // What the download list holds once the NZB is queued.
    nzb->sortPar2Files(false);
    nzb->setTempPaths(QStringLiteral("/home/user/Gravelwick_Plus/Cache"), 0);
    const qint64 after = residentBytes();

    std::printf("BENCH nzb-parse-segments-per-s %.0f segments/s\n", total / (parseNs / 1e9));
    std::printf("BENCH nzb-memory-bytes-per-segment %.0f bytes\n", double(after - before) / total);

    QTemporaryDir dir;
    NzbConfiguration store;
    store.setNzbFolder(dir.path());
    timer.restart();
    nzb->id = 0;
    if (!store.saveNzb(nzb)) {
        std::fprintf(stderr, "save failed: %s\n", qPrintable(store.getLastError()));
        return 1;
    }
    // A second store with its own list, so that the NZB has to come back from the folder and not
    // from the first store's memory.
    NzbConfiguration loader;
    loader.setNzbFolder(dir.path());
    const int loaded = loader.loadNzbs();
    const qint64 saveLoadNs = timer.nsecsElapsed();
    // The count is tested first, so first() is not called on an empty list. The time was taken
    // above, so these checks are not in it.
    if (loaded != 1 || loader.queuedNzbs.first()->files.size() != files) {
        std::fprintf(stderr, "load failed\n");
        return 1;
    }
    std::printf("BENCH queue-save-load-s %.3f s\n", saveLoadNs / 1e9);
    // The loaded NZBs are separate objects from the parsed one, so both are deleted.
    qDeleteAll(loader.queuedNzbs);
    delete nzb;
    return 0;
}
