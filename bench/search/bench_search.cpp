// Each search client's parser on a page of 1,000 hits, and the GUI-thread
// time to fill a results tab with 1,000 hits and sort them by size.
// Prints "BENCH <figure> <value> <unit>" lines; the best of a few runs.
#include <QApplication>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>

#include "SearchFixtures.h"
#include "app/AppConfiguration.h"
#include "search/BinSearch.h"
#include "search/NzbCC.h"
#include "search/NzbIndex.h"
#include "search/ui/FrameSearchResults.h"

using namespace SearchFixtures;

namespace {
const int kHits = 1000;
const int kRuns = 7;

double bestMs(const std::function<void()>& work)
{
    double best = 1e300;
    for (int run = 0; run < kRuns; ++run) {
        QElapsedTimer timer;
        timer.start();
        work();
        best = qMin(best, timer.nsecsElapsed() / 1e6);
    }
    return best;
}

void print(const char* name, double value)
{
    std::printf("BENCH %s %.2f ms\n", name, value);
    std::fflush(stdout);
}
}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir programDir;
    qputenv("GRAVELWICK_PROGRAM_DIR", QFile::encodeName(programDir.path()));
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    AppConfiguration::getInstance()->loadConfiguration();

    const QString binSearchPageText = QString::fromLatin1(binSearchPage(manyBinSearchRows(kHits)));
    QList<NzbIndexItem> items;
    QList<NzbCcRow> rows;
    for (int i = 0; i < kHits; ++i) {
        const QByteArray n = QByteArray::number(i);
        items.append({"Show.S01E" + n + " Caf\xC3\xA9", "Sun, 13 Dec 2026 10:00:00 +0000",
                      "/get/" + n + ".nzb",
                      nzbIndexDescription("alt.binaries.teevee", n + " MB", "#3DA233", "10 files", "poster@x",
                                          "5 par2")});
        rows.append({n, "<b>Show<\\/b> S01E" + n + " &eacute;", "poster", "720p",
                     "alt.binaries.a alt.binaries.b", n, n + " d", "10/10"});
    }
    const QByteArray rss = nzbIndexRss(items);
    const QString ccAnswer = NzbCC::answerText(nzbCcAnswer("5000", rows));

    BinSearch binSearch;
    binSearch.maxAgeIndex = 11;
    NzbIndex nzbIndex;
    NzbCC nzbCc;
    const double binMs = bestMs([&] { binSearch.parseResultsPage(binSearchPageText); });
    const double indexMs = bestMs([&] { nzbIndex.parseRss(rss); });
    const double ccMs = bestMs([&] { nzbCc.parseAnswer(ccAnswer); });
    if (binSearch.results.size() != kHits || nzbIndex.results.size() != kHits ||
        nzbCc.searchResults.size() != kHits) {
        std::fprintf(stderr, "parsers read %d, %d and %d hits\n", int(binSearch.results.size()),
                     int(nzbIndex.results.size()), int(nzbCc.searchResults.size()));
        return 1;
    }
    print("search-parse-1000-hits-binsearch-ms", binMs);
    print("search-parse-1000-hits-nzbindex-ms", indexMs);
    print("search-parse-1000-hits-nzbcc-ms", ccMs);
    print("search-parse-1000-hits-ms", qMax(binMs, qMax(indexMs, ccMs)));

    FrameSearchResults frame;
    frame.resize(1200, 800);
    frame.show();
    QTableWidget* table = frame.findChild<QTableWidget*>(QStringLiteral("tableWidgetResults"));
    frame.binSearchClient()->maxAgeIndex = 11;
    frame.binSearchClient()->parseResultsPage(binSearchPageText);
    const double showMs = bestMs([&] {
        frame.slotBinSearchSearchFinished(false);
        table->sortItems(2, Qt::AscendingOrder);
    });
    if (table->rowCount() != kHits) {
        std::fprintf(stderr, "the table shows %d rows\n", table->rowCount());
        return 1;
    }
    print("search-results-show-ms", showMs);
    return 0;
}
