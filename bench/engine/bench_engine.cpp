// Downloads one NZB from a news server through the download manager with
// the real decoders, timing from the hand-over of the NZB until every file
// to fetch is complete on disk. Prints one line of key=value figures.
//
//   gw_bench_engine --nzb FILE --port N --conns N --out DIR
//                   [--host H] [--ssl] [--ca PEM] [--user U --pass P]
//                   [--limit BYTES_PER_S] [--raw] [--timeout S] [--trace]
//
// --trace writes the engine's debug log to stderr: each connection's
// timeline (TCP, TLS, greeting, first and last reply) beside the hand-over
// and the end of the job.

#include "app/AppConfiguration.h"
#include "engine/DownloadNzbManager.h"
#include "engine/NntpServer.h"
#include "engine/NzbFile.h"
#include "engine/NzbFiles.h"
#include "engine/NzbSegment.h"
#include "postprocess/EngineWorkers.h"

#include "QsLog/QsLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>

#include <sys/resource.h>

#include <cstdio>

namespace {

// Adds user and system time over all threads of the process, so the decoders and the network code
// count too, and a span of it can exceed the wall time.
double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Takes the peak resident size from the kernel's own high-water mark, so nothing has to sample
// memory during the run. From "VmHWM:   5120 kB" the prefix of 6 characters is cut, the rest
// trimmed, and the part before the space gives 5120. Returns -1 where the file or the entry cannot
// be read.
qint64 peakRssKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// Sums file sizes at every depth, hidden files included. A folder that does not exist gives 0.
qint64 folderBytes(const QString& folder)
{
    qint64 total = 0;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        total += it.fileInfo().size();
    }
    return total;
}

// Returns the exit code 2, so that main can report and leave in one statement.
int usage(const char* why)
{
    std::fprintf(stderr, "gw_bench_engine: %s\n", why);
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QString nzbPath, out, host = QStringLiteral("127.0.0.1"), user, pass, ca;
    int port = 0, conns = 8, timeoutS = 120;
    bool ssl = false, raw = false, trace = false;
    quint64 limit = 0;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args.at(i);
        // Empty when the option is the last argument. An empty or non-numeric value converts to 0,
        // which the check after the loop refuses for the port and the connection count.
        const QString next = i + 1 < args.size() ? args.at(i + 1) : QString();
        if (a == "--nzb") {
            nzbPath = next;
            ++i;
        } else if (a == "--out") {
            out = next;
            ++i;
        } else if (a == "--host") {
            host = next;
            ++i;
        } else if (a == "--port") {
            port = next.toInt();
            ++i;
        } else if (a == "--conns") {
            conns = next.toInt();
            ++i;
        } else if (a == "--user") {
            user = next;
            ++i;
        } else if (a == "--pass") {
            pass = next;
            ++i;
        } else if (a == "--ca") {
            ca = next;
            ++i;
        } else if (a == "--limit") {
            limit = next.toULongLong();
            ++i;
        } else if (a == "--timeout") {
            timeoutS = next.toInt();
            ++i;
        } else if (a == "--ssl")
            ssl = true;
        else if (a == "--raw")
            raw = true;
        else if (a == "--trace")
            trace = true;
        else
            return usage(qPrintable("unknown argument " + a));
    }
    if (nzbPath.isEmpty() || out.isEmpty() || port <= 0 || conns <= 0)
        return usage("need --nzb, --out, --port and --conns");

    if (trace) {
        QsLogging::Logger::getInstance().attachDestination(QsLogging::createDebugOutputDestination());
        QsLogging::Logger::getInstance().setLevel(QsLogging::DebugLevel);
    }
    if (!ca.isEmpty()) {
        // Sockets take the default TLS configuration when they are created, so the extra authority
        // has to be in place before the manager opens a connection. It is added to the system's
        // own authorities, not put in their place.
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(QSslCertificate::fromPath(ca));
        QSslConfiguration::setDefaultConfiguration(tls);
    }
    QDir().mkpath(out);
    // The configuration store lives in a private folder of the run.
    qputenv("GRAVELWICK_PROGRAM_DIR", QDir(out).absoluteFilePath("program").toUtf8());
    QDir().mkpath(QDir(out).absoluteFilePath("program"));
    AppConfiguration* config = AppConfiguration::getInstance();
    config->setDecodeSegmentsInMemory(!raw);
    config->setAutoSmartDownload(true);
    config->setSocketTimeToReconnect(1);

    DownloadNzbManager* manager = DownloadNzbManager::getInstance();
    EngineWorkers workers(manager);
    manager->cacheFolder = QDir(out).absoluteFilePath("cache");
    manager->downloadFolder = QDir(out).absoluteFilePath("download");
    manager->destinationFolder = QDir(out).absoluteFilePath("destination");
    // Repair, unpacking and joining are switched off, so that the figures cover download and
    // decoding alone.
    manager->autoPar2 = manager->autoUnrar = manager->autoUnsplit = false;
    manager->start(QThread::InheritPriority);

    QString error;
    NzbFiles* nzb = manager->createNzbFiles(nzbPath, error, QString(), QString());
    if (!nzb)
        return usage(qPrintable("cannot read the NZB: " + error));
    nzb->decodeInMemory = !raw;
    // Counts only what will be fetched: files already paused or removed after createNzbFiles never
    // complete, and counting them would keep the run from ending before the timeout.
    int expected = 0;
    quint64 articleBytes = 0;  // as the NZB states them: what goes over the wire
    for (NzbFile* file : nzb->getFilesList()) {
        if (file->paused || file->removed)
            continue;
        ++expected;
        for (NzbSegment* segment : file->segmentsByNumber())
            articleBytes += segment->getBytesValue();
    }

    NntpServer server;
    server.id = 1;
    server.nickname = QStringLiteral("bench");
    server.serverAddress = host;
    server.serverPort = port;
    server.serverNbConnections = quint32(conns);
    server.isSsl = ssl;
    server.login = user;
    server.password = pass;
    server.isActive = true;

    // The handlers below take these by reference. Each is connected with app as its context, so it
    // runs on the main thread even when the signal comes from another one, and plain integers are
    // enough.
    int decoded = 0;
    int failures = 0;
    QElapsedTimer clock;
    double wall = 0;
    double cpu0 = 0, cpu = 0;
    QObject::connect(manager, &DownloadNzbManager::signalFileDecoded, &app, [&](NzbFile*) {
        // Equality makes this fire once, at the last expected file. Wall and processor time are
        // read here, before the event loop unwinds, so that the end of the run is not counted.
        if (++decoded == expected) {
            wall = double(clock.nsecsElapsed()) / 1e9;
            cpu = cpuSeconds() - cpu0;
            QLOG_DEBUG() << "Bench: every file decoded";
            app.quit();
        }
    });
    // This and the next two handlers count signals, not segments: one segment that fails twice
    // adds 2.
    QObject::connect(manager, &DownloadNzbManager::signalSegmentDownloadException, &app,
                     [&](NzbSegment*, QString, bool) { ++failures; });
    QObject::connect(manager, &DownloadNzbManager::signalSegmentIsMissing, &app,
                     [&](NzbSegment*) { ++failures; });
    QObject::connect(manager, &DownloadNzbManager::signalSegmentErrorConnect, &app,
                     [&](quint32, NzbSegment*, QString message) {
                         std::fprintf(stderr, "connect error: %s\n", qPrintable(message.trimmed()));
                         ++failures;
                     });
    // Ends the loop with 3, which becomes the exit code. The figures are still printed then, with
    // wall_s and cpu_s left at 0 and files showing how far the run got.
    QTimer::singleShot(timeoutS * 1000, &app, [&] {
        std::fprintf(stderr, "gw_bench_engine: timed out after %d s (%d of %d files)\n", timeoutS, decoded,
                     expected);
        app.exit(3);
    });

    if (limit)
        manager->setBandwidthLimit(limit);
    // Both starting points are taken before the NZB is handed over, because the decoded handler
    // subtracts them. Connecting to the server is therefore part of the measured time.
    cpu0 = cpuSeconds();
    QLOG_DEBUG() << "Bench: NZB handed over";
    clock.start();
    manager->addNzbFiles(nzb, error);
    // The manager gets the address of a local, which stays alive until main returns, past the
    // shutdown below.
    manager->startServer(&server, false);
    const int rc = app.exec();

    // Measures the decoded result on disk, whereas article_bytes is the encoded size stated in the
    // NZB, so the two are not expected to match.
    const qint64 bytes = folderBytes(nzb->tempFolder);
    std::printf("engine conns=%d wall_s=%.3f cpu_s=%.3f peak_rss_kb=%lld bytes=%lld article_bytes=%llu "
                "files=%d/%d failures=%d folder=%s\n",
                conns, wall, cpu, peakRssKb(), bytes, static_cast<unsigned long long>(articleBytes), decoded,
                expected, failures, qPrintable(nzb->tempFolder));
    // Pushes the figures out before the shutdown, so that they are not held in the buffer while it
    // runs.
    std::fflush(stdout);
    manager->shutdown();
    return rc;
}
