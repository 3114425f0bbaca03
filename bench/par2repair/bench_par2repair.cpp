// bench_par2repair kernels
//     one core's multiply-accumulate throughput, per kernel and the one picked
// bench_par2repair repair <folder> <index>
//     a whole verify and repair of the folder by our own repair
#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "postprocess/Gf16Region.h"
#include "postprocess/Par2Repairer.h"

namespace {

// Many inputs into a few outputs, as a repair does: 16 KiB pieces that stay
// in the cache, 40 outputs per input.
double kernelGbps(Gf16Region::MulAdd kernel)
{
    const size_t piece = 16 * 1024;
    const int outputs = 40;
    std::vector<quint8> src(piece), dst(piece * outputs);
    std::mt19937 rng(1);
    for (quint8& b : src)
        b = static_cast<quint8>(rng());
    QElapsedTimer timer;
    timer.start();
    quint64 bytes = 0;
    while (timer.elapsed() < 1500) {
        for (int round = 0; round < 64; ++round) {
            for (int o = 0; o < outputs; ++o)
                kernel(dst.data() + o * piece, src.data(), piece, static_cast<quint16>(rng() | 1));
            bytes += piece * outputs;
        }
    }
    return bytes / (timer.nsecsElapsed() / 1e9) / 1e9;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "kernels") == 0) {
        for (Gf16Region::Kernel k : Gf16Region::available())
            std::printf("BENCH par2-repair-gbps-%s %.2f GB/s\n", Gf16Region::name(k),
                        kernelGbps(Gf16Region::kernel(k)));
        std::printf("BENCH par2-repair-gbps %.2f GB/s\n", kernelGbps(Gf16Region::kernel(Gf16Region::best())));
        return 0;
    }
    if (argc == 4 && std::strcmp(argv[1], "repair") == 0) {
        const QString folder = QString::fromLocal8Bit(argv[2]);
        Par2Repairer repairer(folder + QLatin1Char('/') + QString::fromLocal8Bit(argv[3]), folder);
        QElapsedTimer timer;
        timer.start();
        // The phases' times on stderr, for a timeline of the repair.
        repairer.setProgress([&timer](const QString& text) {
            if (!text.contains(QLatin1Char('%')))
                std::fprintf(stderr, "%8.3f %s\n", timer.nsecsElapsed() / 1e9, qPrintable(text));
        });
        const Par2Repairer::Result result = repairer.run();
        const double seconds = timer.nsecsElapsed() / 1e9;
        if (result.outcome != Par2Repairer::Outcome::Repaired) {
            std::fprintf(stderr, "repair did not succeed: %s\n", qPrintable(result.reason));
            return 1;
        }
        std::printf("BENCH par2-repair-ours-s %.2f s\n", seconds);
        return 0;
    }
    std::fprintf(stderr, "usage: bench_par2repair kernels | repair <folder> <index>\n");
    return 2;
}
