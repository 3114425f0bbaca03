// The checks the file decoders make on each file of a PAR2 set right after
// writing it, timed over a set already on disk (in the page cache, as a
// just-written file is): once on one thread, once spread over the three
// decoder threads, then the verdict the PAR2 worker asks for.
//   bench_par2verify <set folder> <index file name>
// Prints BENCH lines; the run script times the par2 program's verify.

#include "postprocess/Par2LiveVerifier.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

double checkAll(const QString& folder, const QString& index, const QStringList& files, int threads,
                bool* verified)
{
    Par2LiveVerifier verifier;
    QElapsedTimer timer;
    timer.start();
    verifier.fileDecoded(folder, index);
    std::atomic<int> next{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&] {
            for (int i = next++; i < files.size(); i = next++)
                verifier.fileDecoded(folder, files.at(i));
        });
    }
    for (std::thread& t : pool)
        t.join();
    *verified = verifier.verdict(folder, index).verified;
    return timer.nsecsElapsed() / 1e9;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s SET_FOLDER INDEX_NAME\n", argv[0]);
        return 2;
    }
    const QString folder = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    const QString index = folder + QLatin1Char('/') + QString::fromLocal8Bit(argv[2]);
    QStringList files;
    qint64 bytes = 0;
    for (const QFileInfo& info : QDir(folder).entryInfoList(QDir::Files, QDir::Name)) {
        if (Par2LiveVerifier::isPar2FileName(info.fileName()))
            continue;
        files << info.absoluteFilePath();
        bytes += info.size();
    }
    bool oneOk = false, threeOk = false;
    const double one = checkAll(folder, index, files, 1, &oneOk);
    const double three = checkAll(folder, index, files, 3, &threeOk);
    if (!oneOk || !threeOk) {
        std::fprintf(stderr, "the set did not verify\n");
        return 1;
    }
    std::printf("BENCH par2-live-verify-one-core-gbps %.2f GB/s\n", bytes / one / 1e9);
    std::printf("BENCH par2-live-verify-three-threads-s %.2f s\n", three);
    return 0;
}
