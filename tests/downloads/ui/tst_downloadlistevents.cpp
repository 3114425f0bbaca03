// The download list following the engine: article and file events,
// post-processing steps in the NZB row and the post-processing row, the end
// of an NZB polled one per tick with its notifications and mail, and the
// once-a-second speed refresh; each on real rows and model objects.
#include <QtTest>
#include <QtWidgets>

#include "CountingTranslator.h"
#include "DownloadListModel.h"
#include "LineRecorder.h"
#include "TestFiles.h"
#include "app/AppConfiguration.h"
#include "downloads/DownloadProgress.h"
#include "downloads/NzbEndMail.h"
#include "downloads/ui/DownloadListEvents.h"
#include "downloads/ui/DownloadListRowRemoval.h"
#include "downloads/ui/DownloadListRows.h"
#include "downloads/ui/DownloadSpeedRefresh.h"
#include "downloads/ui/NzbEndOfDownload.h"
#include "downloads/ui/PostProcessEvents.h"
#include "engine/DownloadNzbManager.h"
#include "engine/JobJournal.h"
#include "engine/NntpServer.h"
#include "engine/NzbConfiguration.h"
#include "platform/TaskbarProgress.h"
#include "postprocess/ThreadClean.h"

using Rows = DownloadListRows;
namespace M = DownloadListModel;

namespace {

LineRecorder* recorder()
{
    static LineRecorder* const destination = LineRecorder::attachedOnce();
    return destination;
}

bool showsIcon(const QTreeWidgetItem* row, const QString& path, int column = 0)
{
    return row && row->icon(column).cacheKey() == Rows::icon(path).cacheKey();
}

bool showsIcon(const QTableWidgetItem* cell, const QString& path)
{
    return cell && cell->icon().cacheKey() == Rows::icon(path).cacheKey();
}

quint64 progress(const QTreeWidgetItem* row)
{
    return row->data(Rows::ColumnProgress, Qt::DisplayRole).toULongLong();
}

QTableWidget* postProcessTable()
{
    auto* table = new QTableWidget(1, 3);
    table->setItem(0, 0,
                   new QTableWidgetItem(Rows::icon(":/images/download_wait.png"), " Repair / Decompression"));
    table->setItem(0, 1, new QTableWidgetItem(" "));
    table->setItem(0, 2, new QTableWidgetItem(" Idle"));
    return table;
}

// A clean-up that has nothing to move: it ends at once.
class QuickClean : public ThreadClean
{
public:
    using ThreadClean::ThreadClean;

protected:
    void run() override {}
};

class FakeTaskbar : public TaskbarProgress
{
public:
    void setProgress(int v, int total) override { calls << QStringLiteral("%1/%2").arg(v).arg(total); }
    void clear() override { calls << QStringLiteral("clear"); }
    QStringList calls;
};

}  // namespace

class TestDownloadListEvents : public QObject
{
    Q_OBJECT

    QTemporaryDir programDir;
    QTemporaryDir queueDir;
    std::unique_ptr<NzbConfiguration> queue;
    AppConfiguration* config() { return AppConfiguration::getInstance(); }

    // One list with NZB "N" of a two-article file "a" and a four-article file "b".
    struct Fixture
    {
        QTreeWidget list;
        std::unique_ptr<NzbFiles> nzb;
        NzbFile* a = nullptr;
        NzbFile* b = nullptr;
        QTreeWidgetItem* nzbRow = nullptr;
        QTreeWidgetItem* aRow = nullptr;
        QTreeWidgetItem* bRow = nullptr;
        Fixture()
        {
            a = M::file(QStringLiteral("post \"a.rar\" yEnc"), 2);
            b = M::file(QStringLiteral("b.par2"), 4);
            nzb.reset(M::nzb(QStringLiteral("N"), {a, b}));
            list.setColumnCount(Rows::ColumnCount);
            Rows::addNzbToDownloadList(&list, nzb.get());
            nzbRow = Rows::rowOf(nzb.get());
            aRow = Rows::rowOf(a);
            bRow = Rows::rowOf(b);
        }
    };

    // N and M end together, each with a quick clean-up; tray texts kept.
    struct TwoEnding
    {
        Fixture one;
        Fixture two;
        QList<ThreadClean*> threads;
        QStringList trays;
        QObject owner;
        std::unique_ptr<NzbEndOfDownload> end;

        explicit TwoEnding(NzbConfiguration* queue)
        {
            AppConfiguration* config = AppConfiguration::getInstance();
            config->setAutoNotificationsEnabled(true);
            config->setRemoveNzbSuccessfullyDownloaded(false);
            config->setSoundDownloadEnds(false);
            config->setMailEnabled(false);
            two.nzb->title = QStringLiteral("M");
            NzbEndOfDownload::Hooks hooks;
            hooks.createCleanWorker = [](NzbFiles* nzb, QObject* parent) {
                auto* c = new QuickClean(parent);
                c->nzb = nzb;
                return c;
            };
            hooks.trayMessage = [this](const QString&, const QString& text, QSystemTrayIcon::MessageIcon,
                                       int) { trays << text; };
            end.reset(new NzbEndOfDownload(&one.list, nullptr, threads, queue, &owner, hooks));
            end->nzbFinished(one.nzb.get());
            end->nzbFinished(two.nzb.get());
        }
    };

    // Rows follow each article at once unless an interval is given.
    std::unique_ptr<DownloadListEvents> eventsFor(Fixture& f, DownloadListEvents::Hooks hooks = {},
                                                  int articleIntervalMs = 0)
    {
        std::unique_ptr<DownloadListEvents> events(new DownloadListEvents(
                &f.list, DownloadNzbManager::getInstance(), queue.get(), std::move(hooks)));
        events->setArticleRefreshInterval(articleIntervalMs);
        return events;
    }

    // Marks an article of a file fetched, as the engine does before its signal.
    static NzbSegment* fetch(NzbFile* file, int number)
    {
        NzbSegment* s = file->getSegment(number);
        s->setDownloaded();
        return s;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(programDir.isValid());
        qputenv("GRAVELWICK_PROGRAM_DIR", QFile::encodeName(programDir.path()));
        Q_INIT_RESOURCE(resources);
        recorder();
        QsLogging::Logger::getInstance().setLevel(QsLogging::InfoLevel);
        queue.reset(new NzbConfiguration());
        queue->setNzbFolder(queueDir.path());
    }

    void init() { recorder()->lines.clear(); }

    // ---- article and file events

    void segmentFetched()
    {
        Fixture f;
        auto events = eventsFor(f);
        events->segmentDownloadOK(fetch(f.a, 1));
        QCOMPARE(progress(f.aRow), quint64(50));
        QCOMPARE(progress(f.nzbRow), quint64(16));  // 1000 of 6000
        QVERIFY(showsIcon(f.aRow, ":/images/download_downloading.png"));
        QVERIFY(showsIcon(f.nzbRow, ":/images/download_nzb.png"));
        QVERIFY(recorder()->lines.isEmpty());

        // A paused file: both values move, its icon stays.
        f.b->paused = true;
        events->segmentDownloadOK(fetch(f.b, 1));
        QCOMPARE(progress(f.bRow), quint64(25));
        QVERIFY(showsIcon(f.bRow, ":/images/download_wait.png"));
    }

    // Many articles between two refreshes: the rows show the last values.
    void fetchedArticlesShowTogether()
    {
        Fixture f;
        f.nzbRow->setExpanded(true);  // file rows shown
        auto events = eventsFor(f, {}, 30);
        events->segmentDownloadOK(fetch(f.a, 1));
        events->segmentDownloadOK(fetch(f.b, 1));
        events->segmentDownloadOK(fetch(f.a, 2));
        events->segmentDownloadOK(fetch(f.b, 2));
        QCOMPARE(progress(f.aRow), quint64(0));
        QCOMPARE(progress(f.bRow), quint64(0));
        QTRY_COMPARE_WITH_TIMEOUT(progress(f.aRow), quint64(100), 5000);
        QCOMPARE(progress(f.bRow), quint64(50));
        QCOMPARE(progress(f.nzbRow), quint64(66));  // 4000 of 6000
        QVERIFY(showsIcon(f.aRow, ":/images/download_downloading.png"));
        QVERIFY(showsIcon(f.bRow, ":/images/download_downloading.png"));

        // The next burst is shown by the next refresh too.
        events->segmentDownloadOK(fetch(f.b, 3));
        QTRY_COMPARE_WITH_TIMEOUT(progress(f.bRow), quint64(75), 5000);
        QCOMPARE(progress(f.nzbRow), quint64(83));
    }

    // What follows the articles of a file is never undone by them.
    void laterEventsComeAfterTheArticles()
    {
        Fixture f;
        QTemporaryDir records;
        NzbConfiguration store;
        store.setNzbFolder(records.path());
        DownloadListEvents events(&f.list, DownloadNzbManager::getInstance(), &store, {});
        events.setArticleRefreshInterval(60000);
        events.segmentDownloadOK(fetch(f.a, 1));
        events.segmentDownloadOK(fetch(f.a, 2));
        f.a->decoded = true;
        events.fileDecoded(f.a);
        QVERIFY(showsIcon(f.aRow, ":/images/download_ok.png"));
        QCOMPARE(progress(f.nzbRow), quint64(33));
        events.flushArticleUpdates();
        QVERIFY(showsIcon(f.aRow, ":/images/download_ok.png"));
        QCOMPARE(progress(f.aRow), quint64(100));

        // A failure shows the articles before it (one fetched, one failed),
        // and its marks stay.
        events.segmentDownloadOK(fetch(f.b, 1));
        f.b->getSegment(2)->setFailed();
        events.segmentIsMissing(f.b->getSegment(2));
        QCOMPARE(progress(f.bRow), quint64(50));
        events.flushArticleUpdates();
        QVERIFY(showsIcon(f.bRow, ":/images/download_warning.png"));
        QCOMPARE(Rows::warningMark(f.bRow), 1);
    }

    // A row that leaves the list before its refresh is not touched: its
    // file may be gone with it.
    void removedRowsAreForgotten_data()
    {
        QTest::addColumn<bool>("wholeNzb");
        QTest::newRow("file row") << false;
        QTest::newRow("NZB row") << true;
    }
    void removedRowsAreForgotten()
    {
        QFETCH(bool, wholeNzb);
        Fixture f;
        f.nzbRow->setExpanded(true);  // file rows shown
        auto events = eventsFor(f, {}, 60000);
        events->segmentDownloadOK(fetch(f.a, 1));
        events->segmentDownloadOK(fetch(f.b, 1));
        std::unique_ptr<QTreeWidgetItem> taken;
        if (wholeNzb)
            taken.reset(f.list.takeTopLevelItem(f.list.indexOfTopLevelItem(f.nzbRow)));
        else
            taken.reset(f.nzbRow->takeChild(f.nzbRow->indexOfChild(f.bRow)));
        QVERIFY(taken);
        events->flushArticleUpdates();
        QCOMPARE(progress(f.bRow), quint64(0));
        if (wholeNzb) {
            QCOMPARE(progress(f.aRow), quint64(0));
            QCOMPARE(progress(f.nzbRow), quint64(0));
        } else {
            // The row still in the list is shown.
            QCOMPARE(progress(f.aRow), quint64(50));
        }
    }

    // File rows under a closed NZB row are not set while nobody sees them;
    // the NZB row is. Whatever brings them back into view (opening the
    // row, a move that takes it out and puts it back, a failure or the
    // decoding of the file), they then show the articles fetched meanwhile.
    void closedNzbRowsCatchUp_data()
    {
        QTest::addColumn<QString>("then");
        QTest::newRow("opened") << "open";
        QTest::newRow("moved, then opened") << "move";
        QTest::newRow("failure") << "missing";
        QTest::newRow("decoded") << "decoded";
    }
    void closedNzbRowsCatchUp()
    {
        QFETCH(QString, then);
        Fixture f;
        auto events = eventsFor(f, {}, 60000);
        QVERIFY(!f.nzbRow->isExpanded());
        events->segmentDownloadOK(fetch(f.a, 1));
        events->segmentDownloadOK(fetch(f.b, 1));
        events->flushArticleUpdates();
        QCOMPARE(progress(f.nzbRow), quint64(33));  // 2000 of 6000
        QCOMPARE(progress(f.aRow), quint64(0));
        QCOMPARE(progress(f.bRow), quint64(0));
        QVERIFY(showsIcon(f.aRow, ":/images/download_wait.png"));
        // More while closed: the NZB row follows, the file rows still wait.
        events->segmentDownloadOK(fetch(f.b, 2));
        events->flushArticleUpdates();
        QCOMPARE(progress(f.nzbRow), quint64(50));
        QCOMPARE(progress(f.bRow), quint64(0));

        if (then == "move") {
            QTreeWidgetItem* other = new QTreeWidgetItem(QStringList{"other"});
            f.list.addTopLevelItem(other);
            QTreeWidgetItem* taken = f.list.takeTopLevelItem(f.list.indexOfTopLevelItem(f.nzbRow));
            QCOMPARE(taken, f.nzbRow);
            f.list.insertTopLevelItem(1, taken);
            QVERIFY(!f.nzbRow->isExpanded());
        }
        if (then == "open" || then == "move") {
            f.nzbRow->setExpanded(true);
            QCOMPARE(progress(f.aRow), quint64(50));
            QCOMPARE(progress(f.bRow), quint64(50));
            QVERIFY(showsIcon(f.aRow, ":/images/download_downloading.png"));
            QVERIFY(showsIcon(f.bRow, ":/images/download_downloading.png"));
            // Open, the rows follow each refresh again.
            events->segmentDownloadOK(fetch(f.b, 3));
            events->flushArticleUpdates();
            QCOMPARE(progress(f.bRow), quint64(75));
            // Closed again, and opened after more articles.
            f.nzbRow->setExpanded(false);
            events->segmentDownloadOK(fetch(f.a, 2));
            events->flushArticleUpdates();
            QCOMPARE(progress(f.aRow), quint64(50));
            f.nzbRow->setExpanded(true);
            QCOMPARE(progress(f.aRow), quint64(100));
            QCOMPARE(progress(f.nzbRow), quint64(83));
        } else if (then == "missing") {
            f.b->getSegment(3)->setFailed();
            events->segmentIsMissing(f.b->getSegment(3));
            QCOMPARE(progress(f.bRow), quint64(75));
            QCOMPARE(progress(f.aRow), quint64(0));
            QVERIFY(showsIcon(f.bRow, ":/images/download_warning.png"));
            f.nzbRow->setExpanded(true);
            QCOMPARE(progress(f.aRow), quint64(50));
            QVERIFY(showsIcon(f.bRow, ":/images/download_warning.png"));
        } else {
            fetch(f.a, 2);
            f.a->decoded = true;
            events->fileDecoded(f.a);
            QCOMPARE(progress(f.aRow), quint64(100));
            QVERIFY(showsIcon(f.aRow, ":/images/download_ok.png"));
            // Opening it later does not bring the older figures back.
            f.nzbRow->setExpanded(true);
            QCOMPARE(progress(f.aRow), quint64(100));
            QVERIFY(showsIcon(f.aRow, ":/images/download_ok.png"));
            QCOMPARE(progress(f.bRow), quint64(50));
        }
    }

    void everyFilePausedFollowsTheFile()
    {
        Fixture f;
        f.a->paused = f.b->paused = true;
        f.nzb->computeSizes();
        QCOMPARE(f.nzb->bytesToDownload, quint64(0));
        auto events = eventsFor(f);
        events->segmentDownloadOK(fetch(f.b, 1));
        QCOMPARE(progress(f.nzbRow), quint64(25));  // the file's, not 100
        events->fileResumed(f.b);
        QCOMPARE(progress(f.nzbRow), quint64(100));
    }

    void failures_data()
    {
        QTest::addColumn<int>("kind");  // 0 exception given up, 1 missing, 2 file creation
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("fileText");
        QTest::addColumn<QString>("nzbText");
        QTest::addColumn<QString>("logLine");
        QTest::newRow("given up")
                << 0 << "430 no\nsuch article"
                << "430 nosuch article"
                << "430 nosuch article"
                << "WARN.*\"Segment part2@test \\(Number 2 of NZB post \\\\\"a.rar\\\\\" yEnc\\): "
                   "430 nosuch article\"";
        QTest::newRow("missing") << 1 << ""
                                 << "Segment 2 is missing"
                                 << "a.rar: segment 2 is missing"
                                 << "WARN.*Segment part2@test \\(Number 2 of NZB .*\\) is missing";
        QTest::newRow("file creation")
                << 2 << "disk\nfull"
                << "disk\nfull"
                << "disk\nfull"
                << "ERROR.*Failed to create file for segment part2@test \\(Number 2 of NZB";
    }
    void failures()
    {
        QFETCH(int, kind);
        QFETCH(QString, message);
        QFETCH(QString, fileText);
        QFETCH(QString, nzbText);
        QFETCH(QString, logLine);
        Fixture f;
        auto events = eventsFor(f);
        NzbSegment* s = f.a->getSegment(2);
        s->setFailed();
        if (kind == 0)
            events->segmentDownloadException(s, message, false);
        else if (kind == 1)
            events->segmentIsMissing(s);
        else
            events->segmentFailedToCreateFile(s, message);
        QCOMPARE(f.aRow->text(5), fileText);
        QCOMPARE(f.nzbRow->text(5), nzbText);
        QCOMPARE(Rows::warningMark(f.aRow), 1);
        QCOMPARE(Rows::warningMark(f.nzbRow), 1);
        QVERIFY(showsIcon(f.aRow, ":/images/download_warning.png"));
        QVERIFY(showsIcon(f.nzbRow, ":/images/download_warning.png"));
        QCOMPARE(progress(f.aRow), quint64(50));
        QCOMPARE(recorder()->lines.size(), 1);
        QVERIFY2(QRegularExpression(logLine).match(recorder()->lines.first()).hasMatch(),
                 qPrintable(recorder()->lines.first()));
        // Later fetched articles of the file keep the warning icon.
        events->segmentDownloadOK(fetch(f.a, 1));
        QVERIFY(showsIcon(f.aRow, ":/images/download_warning.png"));
        QVERIFY(showsIcon(f.nzbRow, ":/images/download_warning.png"));
    }

    void retriedFetchChangesOnlyTexts()
    {
        Fixture f;
        auto events = eventsFor(f);
        events->segmentDownloadException(f.a->getSegment(1), QStringLiteral("timeout\nagain"), true);
        QCOMPARE(f.aRow->text(5), QStringLiteral("timeoutagain"));
        QCOMPARE(f.nzbRow->text(5), QStringLiteral("timeoutagain"));
        QCOMPARE(Rows::warningMark(f.aRow), 0);
        QCOMPARE(Rows::warningMark(f.nzbRow), 0);
        QVERIFY(showsIcon(f.aRow, ":/images/download_wait.png"));
        QCOMPARE(progress(f.aRow), quint64(0));
        QCOMPARE(recorder()->lines.size(), 1);
        QVERIFY(recorder()->lines.first().contains("WARN"));
    }

    void decodingProgress_data()
    {
        QTest::addColumn<quint32>("done");
        QTest::addColumn<quint32>("total");
        QTest::addColumn<QString>("text");
        QTest::newRow("start") << 0u << 4u << "Decoding progress : 0%";
        QTest::newRow("one of three") << 1u << 3u << "Decoding progress : 33%";
        QTest::newRow("no articles") << 0u << 0u << "Decoding progress : 100%";
    }
    void decodingProgress()
    {
        QFETCH(quint32, done);
        QFETCH(quint32, total);
        QFETCH(QString, text);
        Fixture f;
        eventsFor(f)->fileDecodedProgress(f.a, done, total);
        QCOMPARE(f.aRow->text(5), text);
        QCOMPARE(f.nzbRow->text(5), QString());
    }

    void fileWarning()
    {
        Fixture f;
        eventsFor(f)->fileWarning(f.b, QStringLiteral("CRC\nmismatch"));
        QCOMPARE(f.bRow->text(5), QStringLiteral("CRC\nmismatch"));
        QCOMPARE(f.nzbRow->text(5), QStringLiteral("CRCmismatch"));
        QCOMPARE(Rows::warningMark(f.bRow), 1);
        QVERIFY(showsIcon(f.nzbRow, ":/images/download_warning.png"));
        QVERIFY(recorder()->lines.first().contains("File b.par2 of NZB N: CRCmismatch"));
    }

    void fileDecoded()
    {
        Fixture f;
        f.nzb->encrypted = true;
        QTemporaryDir records;
        NzbConfiguration store;
        store.setNzbFolder(records.path());
        QVERIFY(store.addNzb(f.nzb.get()));
        DownloadListEvents events(&f.list, DownloadNzbManager::getInstance(), &store, {});
        fetch(f.a, 1);
        fetch(f.a, 2);
        f.a->decoded = true;
        events.fileDecoded(f.a);
        QCOMPARE(f.aRow->data(1, Qt::DisplayRole).toInt(), 100);
        QVERIFY(showsIcon(f.aRow, ":/images/download_ok.png"));
        QVERIFY(showsIcon(f.nzbRow, ":/images/Key.png"));
        QCOMPARE(f.nzbRow->foreground(0).color(), QColor(Qt::red));
        QCOMPARE(progress(f.nzbRow), quint64(33));
        QCOMPARE(recorder()->lines.filter("requires a password").size(), 1);
        // The decoded state reached the queue record.
        store.flushWrites();
        {
            NzbConfiguration again;
            again.setNzbFolder(records.path());
            QCOMPARE(again.loadNzbs(), 1);
            const std::unique_ptr<NzbFiles> back(again.getQueuedNzbs().first());
            QVERIFY(back->getFile(0)->decoded);
            QVERIFY(!back->getFile(1)->decoded);
        }

        // A file row carrying the warning mark keeps its warning icon.
        Rows::setWarningMark(f.bRow, 1);
        Rows::setIcon(f.bRow, ":/images/download_warning.png");
        f.nzb->paused = true;
        Rows::setIcon(f.nzbRow, ":/images/download_pause.png");
        events.fileDecoded(f.b);
        QVERIFY(showsIcon(f.bRow, ":/images/download_warning.png"));
        QVERIFY(showsIcon(f.nzbRow, ":/images/download_pause.png"));  // paused keeps its icon
        QCOMPARE(recorder()->lines.filter("requires a password").size(), 2);
    }

    void previewCommandFollowsTheSelection()
    {
        Fixture f;
        Fixture other;
        f.nzb->previewAvailable = true;
        QPushButton button;
        button.setEnabled(false);
        auto events = eventsFor(f);
        events->setPreviewCommand(&button, nullptr);
        // Two NZB rows selected (the second list's row is not this list's).
        f.list.setSelectionMode(QAbstractItemView::ExtendedSelection);
        auto* second = new QTreeWidgetItem(&f.list, {"other"});
        f.nzbRow->setSelected(true);
        second->setSelected(true);
        events->fileDecoded(f.a);
        QVERIFY(!button.isEnabled());
        second->setSelected(false);
        events->fileDecoded(f.a);
        QVERIFY(button.isEnabled());
        QCOMPARE(button.toolTip(), QStringLiteral("Video Preview"));
        f.nzb->previewRunning = true;
        events->fileDecoded(f.a);
        QCOMPARE(button.toolTip(), QStringLiteral("Stop Video Preview"));
    }

    void removedObjectsAreIgnored()
    {
        Fixture f;
        auto events = eventsFor(f);
        f.nzb->deleted = true;
        events->segmentDownloadOK(fetch(f.a, 1));
        events->segmentIsMissing(f.a->getSegment(2));
        events->fileDecoded(f.a);
        events->fileWarning(f.a, "w");
        QCOMPARE(progress(f.aRow), quint64(0));
        QCOMPARE(f.aRow->text(5), QString());
        QVERIFY(recorder()->lines.isEmpty());
        f.nzb->deleted = false;
        f.b->removed = true;
        events->segmentIsMissing(f.b->getSegment(1));
        QCOMPARE(f.bRow->text(5), QString());
        // Null objects too.
        events->segmentDownloadOK(nullptr);
        events->fileResumed(nullptr);
    }

    void filesDeletedResizeOncePerNzb()
    {
        Fixture f;
        f.b->removed = true;
        f.nzb->computeSizes();
        eventsFor(f)->filesDeleted({f.b, f.a, nullptr});
        QCOMPARE(f.nzbRow->text(2), QStringLiteral("1 KiB"));  // 2000 >> 10
    }

    void clearFinishedNzbs()
    {
        DownloadNzbManager* manager = DownloadNzbManager::getInstance();
        QTreeWidget list;
        list.setColumnCount(Rows::ColumnCount);
        auto* done1 = M::nzb("done one", {M::file("x", 1, 1)});
        auto* running = M::nzb("running", {M::file("y", 1)});
        auto* done2 = M::nzb("done two", {M::file("z", 1, 1)});
        for (NzbFiles* n : {done1, running, done2})
            Rows::addNzbToDownloadList(&list, n);
        int emitted = 0;
        int selections = 0;
        DownloadListEvents::Hooks hooks;
        hooks.deleteNzbRows = [&](const QList<QTreeWidgetItem*>& rows) {
            ++emitted;
            QCOMPARE(rows.size(), 2);
            manager->deleteNzbList(rows);
        };
        hooks.selectionChanged = [&] { ++selections; };
        QList<int> releasedSlices;
        hooks.releaseNzbs = [manager, &releasedSlices](const QList<NzbFiles*>& nzbs) {
            releasedSlices << nzbs.size();
            manager->releaseNzbs(nzbs);
        };
        DownloadListEvents events(&list, manager, queue.get(), hooks);
        events.setReleaseSlice(1);
        const QPointer<NzbFiles> watch1(done1), watch2(done2), watchRunning(running);

        // Nothing finished: nothing happens.
        events.deleteNzbFinished();
        QCOMPARE(emitted, 0);
        QCOMPARE(selections, 0);

        QString error;
        // Ended NZBs: finished, nothing of them queued anywhere.
        done1->setFinished(true);
        done2->setFinished(true);
        for (NzbFiles* n : {done1, running, done2})
            manager->addNzbFiles(n, error);
        done1->cleaned = done2->cleaned = true;
        events.deleteNzbFinished();
        QCOMPARE(emitted, 1);
        QCOMPARE(selections, 1);
        QCOMPARE(list.topLevelItemCount(), 1);
        QCOMPARE(list.topLevelItem(0)->text(0), QStringLiteral("running"));
        const QStringList removed = recorder()->lines.filter("removed from download list");
        QCOMPARE(removed.size(), 2);
        QVERIFY(removed.at(0).contains("done one"));
        QVERIFY(removed.at(1).contains("done two"));
        QVERIFY(done1->deleted);
        QCOMPARE(Rows::rowOf(done1), nullptr);
        QCOMPARE(Rows::rowOf(done1->getFile(0)), nullptr);
        // Cleared, the finished NZBs are released on the next turns of the
        // event loop, a share per turn, and freed once the events on their
        // way have been delivered; they were kept for good before.
        QVERIFY(releasedSlices.isEmpty());
        QTRY_VERIFY(watch1.isNull() && watch2.isNull());
        QCOMPARE(releasedSlices, QList<int>({1, 1}));
        QVERIFY(!manager->getRemovedNzbs().contains(done1) && !manager->getRemovedNzbs().contains(done2));
        QVERIFY(!watchRunning.isNull());
        manager->deleteNzbList({Rows::rowOf(running)});
    }

    // Clearing finished NZBs: when most rows go, the list gives up all its
    // rows at once and takes back the others; when few go, they leave in
    // runs, the list telling its view once per run of neighbours. Either
    // way the rows left keep their order, their pending articles, their
    // open state, their selection, and the current row stays or moves to
    // the nearest row left. The rows taken out are freed over the next turns
    // of the event loop. "F" finished, "R" running, "G" finished and
    // already out of the list.
    void clearFinishedInRuns_data()
    {
        QTest::addColumn<QString>("rows");
        QTest::addColumn<int>("runs");
        QTest::addColumn<int>("currentAt");
        QTest::addColumn<QString>("current");
        QTest::newRow("mixed") << "FFRRFRF" << 1 << 0 << "R2";
        QTest::newRow("all finished") << "FFFFF" << 1 << 2 << "";
        QTest::newRow("finished inside") << "RFFFR" << 1 << 3 << "R4";
        QTest::newRow("one already out") << "FGRF" << 1 << 3 << "R2";
        QTest::newRow("none finished") << "RR" << 0 << 1 << "R1";
        QTest::newRow("few leave, in runs") << "RRFRRFFRR" << 2 << 4 << "R4";
        QTest::newRow("current stays") << "FFFRF" << 1 << 3 << "R3";
        QTest::newRow("all finished, one already out") << "FFGF" << 1 << 0 << "";
        QTest::newRow("alternating, few leave") << "RFRRFRRFR" << 3 << 3 << "R3";
    }
    void clearFinishedInRuns()
    {
        QFETCH(QString, rows);
        QFETCH(int, runs);
        QFETCH(int, currentAt);
        QFETCH(QString, current);
        DownloadNzbManager* manager = DownloadNzbManager::getInstance();
        QTreeWidget list;
        list.setColumnCount(Rows::ColumnCount);
        QList<NzbFiles*> nzbs;
        QStringList kept;
        for (int i = 0; i < rows.size(); ++i) {
            const bool finished = rows.at(i) != QLatin1Char('R');
            const QString title = QStringLiteral("%1%2").arg(rows.at(i)).arg(i);
            NzbFiles* nzb = M::nzb(title, {M::file("x" + title, 2, finished ? 2 : 0)});
            nzb->setFinished(finished);
            Rows::addNzbToDownloadList(&list, nzb);
            QString error;
            manager->addNzbFiles(nzb, error);
            nzb->cleaned = finished;
            nzbs << nzb;
            if (!finished)
                kept << title;
        }
        for (int i = 0; i < rows.size(); ++i) {
            if (rows.at(i) == QLatin1Char('G'))
                QVERIFY(list.takeTopLevelItem(list.indexOfTopLevelItem(Rows::rowOf(nzbs.at(i)))));
        }
        DownloadListEvents::Hooks hooks;
        hooks.deleteNzbRows = [manager](const QList<QTreeWidgetItem*>& gone) {
            manager->deleteNzbList(gone);
        };
        hooks.releaseNzbs = [manager](const QList<NzbFiles*>& nzbs) { manager->releaseNzbs(nzbs); };
        DownloadListEvents events(&list, manager, queue.get(), hooks);
        events.setArticleRefreshInterval(60000);
        // Every running NZB is open and has an article waiting to be shown.
        QList<NzbFiles*> running;
        for (NzbFiles* nzb : nzbs) {
            if (!nzb->cleaned) {
                running << nzb;
                Rows::rowOf(nzb)->setExpanded(true);
                events.segmentDownloadOK(fetch(nzb->getFile(0), 1));
            }
        }
        // Running rows selected, one with its first file; the first finished
        // row selected too.
        list.setCurrentItem(Rows::rowOf(nzbs.at(currentAt)), 0, QItemSelectionModel::NoUpdate);
        for (NzbFiles* nzb : running)
            Rows::rowOf(nzb)->setSelected(true);
        if (!running.isEmpty())
            Rows::rowOf(running.first()->getFile(0))->setSelected(true);
        if (nzbs.first()->cleaned && Rows::rowOf(nzbs.first())->treeWidget())
            Rows::rowOf(nzbs.first())->setSelected(true);
        QSignalSpy removals(list.model(), &QAbstractItemModel::rowsRemoved);

        events.deleteNzbFinished();
        QCOMPARE(removals.count(), runs);
        const QString currentShown =
                list.currentItem() ? list.currentItem()->text(Rows::ColumnSubject) : QString();
        QCOMPARE(currentShown, current);
        QStringList selected;
        for (QTreeWidgetItem* row : list.selectedItems())
            selected << (row->parent() ? QStringLiteral("file of ") + row->parent()->text(Rows::ColumnSubject)
                                       : row->text(Rows::ColumnSubject));
        QStringList expectSelected = kept;
        if (!kept.isEmpty())
            expectSelected << QStringLiteral("file of ") + kept.first();
        selected.sort();
        expectSelected.sort();
        QCOMPARE(selected, expectSelected);
        QStringList shown;
        for (int i = 0; i < list.topLevelItemCount(); ++i)
            shown << list.topLevelItem(i)->text(Rows::ColumnSubject);
        QCOMPARE(shown, kept);
        for (NzbFiles* nzb : nzbs) {
            if (nzb->cleaned) {
                QVERIFY(nzb->deleted);
                QCOMPARE(Rows::rowOf(nzb), nullptr);
                QCOMPARE(Rows::rowOf(nzb->getFile(0)), nullptr);
            }
        }
        events.flushArticleUpdates();
        for (NzbFiles* nzb : running) {
            QVERIFY(Rows::rowOf(nzb)->isExpanded());
            QCOMPARE(progress(Rows::rowOf(nzb->getFile(0))), quint64(50));
        }
        // The rows taken out are freed later, a slice per turn (the NZBs
        // released go the same way: not looked at from here on).
        QTRY_COMPARE(events.rowRemover()->waitingToBeFreed(), 0);
        manager->deleteNzbList(list.findItems(QStringLiteral("*"), Qt::MatchWildcard));
    }

    // After a clear, the list, the engine's queue and the queue's records
    // hold the NZBs left, in the list's order, and nothing of those cleared:
    // a start finds what the list shows. "F" finished, "R" running; the
    // second to last row is moved to the top first, so the list's order is
    // not the order they came in; "o" opens every row with its file rows.
    void clearFinishedLeavesTheQueueRecords_data()
    {
        QTest::addColumn<QString>("rows");
        QTest::addColumn<bool>("open");
        QTest::newRow("mixed") << "FRRFFRF" << false;
        QTest::newRow("first only") << "FRRRR" << false;
        QTest::newRow("last only") << "RRRRF" << false;
        QTest::newRow("alternating") << "FRFRFRFR" << false;
        QTest::newRow("alternating, open") << "RFRFRFRF" << true;
        QTest::newRow("all") << "FFFFFF" << false;
        QTest::newRow("all, open") << "FFFF" << true;
        QTest::newRow("none") << "RRRR" << false;
        QTest::newRow("most, open") << "FFRFFFFRF" << true;
        QTest::newRow("few, open") << "RRFRRRRFRR" << true;
        QTest::newRow("first and last, open") << "FRRRF" << true;
        QTest::newRow("all but one, open") << "FFFRFF" << true;
    }
    void clearFinishedLeavesTheQueueRecords()
    {
        QFETCH(QString, rows);
        QFETCH(bool, open);
        DownloadNzbManager* manager = DownloadNzbManager::getInstance();
        QTemporaryDir records;
        QVERIFY(records.isValid());
        NzbConfiguration store;
        store.setNzbFolder(records.path());
        QTreeWidget list;
        list.setColumnCount(Rows::ColumnCount);
        QStringList kept;
        QList<NzbFiles*> nzbs;
        for (int i = 0; i < rows.size(); ++i) {
            const bool finished = rows.at(i) == QLatin1Char('F');
            const QString title = QStringLiteral("%1%2").arg(rows.at(i)).arg(i);
            NzbFiles* nzb = M::nzb(title, {M::file("x" + title, 2), M::file("y" + title, 1)});
            QVERIFY(store.addNzb(nzb));
            Rows::addNzbToDownloadList(&list, nzb);
            if (open)
                Rows::rowOf(nzb)->setExpanded(true);
            QString error;
            manager->addNzbFiles(nzb, error);
            nzbs << nzb;
            if (finished) {
                nzb->setFinished(true);
                nzb->cleaned = true;
            } else {
                kept << title;
            }
        }
        // The list's order is not the order they came in.
        const int moved = list.topLevelItemCount() - 2;
        const QString movedTitle = list.topLevelItem(moved)->text(Rows::ColumnSubject);
        QTreeWidgetItem* last = list.takeTopLevelItem(moved);
        list.insertTopLevelItem(0, last);
        if (open)
            last->setExpanded(true);
        if (kept.contains(movedTitle))
            kept.move(kept.indexOf(movedTitle), 0);
        QList<QTreeWidgetItem*> order;
        for (int i = 0; i < list.topLevelItemCount(); ++i)
            order << list.topLevelItem(i);
        QVERIFY(manager->reorderNzbList(order));
        // Nothing to clear leaves the records as they are: the move's order
        // is saved as the order commands save it.
        if (!rows.contains(QLatin1Char('F')))
            QVERIFY(store.saveQueueOrder(manager->getNzbList()));

        DownloadListEvents::Hooks hooks;
        hooks.deleteNzbRows = [manager](const QList<QTreeWidgetItem*>& gone) {
            manager->deleteNzbList(gone);
        };
        hooks.releaseNzbs = [manager](const QList<NzbFiles*>& nzbs) { manager->releaseNzbs(nzbs); };
        DownloadListEvents events(&list, manager, &store, hooks);
        QStringList shownBefore;
        for (int i = 0; i < list.topLevelItemCount(); ++i)
            shownBefore << list.topLevelItem(i)->text(Rows::ColumnSubject);
        const int linesBefore = recorder()->lines.filter("removed from download list").size();
        events.deleteNzbFinished();
        QStringList shown;
        for (int i = 0; i < list.topLevelItemCount(); ++i) {
            QTreeWidgetItem* row = list.topLevelItem(i);
            shown << row->text(Rows::ColumnSubject);
            // Each row left keeps its file rows, open as it was.
            QCOMPARE(row->childCount(), 2);
            QCOMPARE(row->child(0)->text(Rows::ColumnSubject), "x" + row->text(Rows::ColumnSubject));
            QCOMPARE(row->isExpanded(), open);
        }
        QCOMPARE(shown, kept);
        // The engine's queue: those left, in the list's order, numbered by
        // their places; those cleared are out of it and marked.
        QStringList queued;
        const QList<NzbFiles*> engineList = manager->getNzbList();
        for (int i = 0; i < engineList.size(); ++i) {
            queued << engineList.at(i)->title;
            QCOMPARE(engineList.at(i)->id, i);
        }
        QCOMPARE(queued, kept);
        for (NzbFiles* nzb : qAsConst(nzbs)) {
            if (nzb->cleaned) {
                QVERIFY(nzb->deleted);
                QCOMPARE(Rows::rowOf(nzb), nullptr);
            } else {
                QCOMPARE(Rows::rowOf(nzb)->text(Rows::ColumnSubject), nzb->title);
            }
        }
        // One line for each NZB cleared, in the list's order.
        QStringList expectedLines;
        for (const QString& title : qAsConst(shownBefore)) {
            if (!kept.contains(title))
                expectedLines << QStringLiteral("NZB %1 removed from download list").arg(title);
        }
        QStringList removedLines;
        for (const QString& line : recorder()->lines.filter("removed from download list").mid(linesBefore))
            removedLines << line.mid(line.indexOf('"') + 1, line.lastIndexOf('"') - line.indexOf('"') - 1);
        QCOMPARE(removedLines, expectedLines);

        store.flushWrites();
        NzbConfiguration probe;
        probe.setNzbFolder(records.path());
        QCOMPARE(probe.loadNzbs(), kept.size());
        QStringList loaded;
        for (NzbFiles* nzb : probe.getQueuedNzbs())
            loaded << nzb->title;
        QCOMPARE(loaded, kept);
        // Each NZB left has its record and backup; nothing else stays.
        const QStringList files =
                QDir(records.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
        QStringList records2;
        for (const QString& name : files)
            if (name.startsWith(QLatin1String("Nzb_")))
                records2 << name;
        QCOMPARE(records2.size(), 2 * kept.size());
        qDeleteAll(probe.getQueuedNzbs());
        QTRY_COMPARE(events.rowRemover()->waitingToBeFreed(), 0);
        manager->deleteNzbList(list.findItems(QStringLiteral("*"), Qt::MatchWildcard));
    }

    // Articles of a long list, shown together: the rows are set without the
    // view hearing of each, only the changed cells on screen are painted
    // again, and a row whose figures stay is not touched at all.
    void fetchedArticlesPaintOnlyVisibleChanges()
    {
        QTreeWidget list;
        list.setColumnCount(Rows::ColumnCount);
        list.setUniformRowHeights(true);
        std::vector<std::unique_ptr<NzbFiles>> owned;
        for (int i = 0; i < 300; ++i) {
            owned.emplace_back(M::nzb(QStringLiteral("n%1").arg(i), {M::file("f", 4)}));
            Rows::addNzbToDownloadList(&list, owned.back().get());
        }
        list.resize(400, 300);
        list.show();
        QVERIFY(QTest::qWaitForWindowExposed(&list));
        struct PaintRecorder : QObject
        {
            QRegion painted;
            bool eventFilter(QObject*, QEvent* event) override
            {
                if (event->type() == QEvent::Paint)
                    painted += static_cast<QPaintEvent*>(event)->region();
                return false;
            }
        } recorder;
        list.viewport()->installEventFilter(&recorder);
        QApplication::processEvents();
        QSignalSpy changes(list.model(), &QAbstractItemModel::dataChanged);
        DownloadListEvents events(&list, DownloadNzbManager::getInstance(), queue.get(), {});
        events.setArticleRefreshInterval(60000);
        NzbFiles* onScreen = owned.at(0).get();
        NzbFiles* below = owned.at(250).get();
        const QRect onScreenRect = list.visualItemRect(Rows::rowOf(onScreen));
        QVERIFY(onScreenRect.top() >= 0 && onScreenRect.bottom() < list.viewport()->height());
        QVERIFY(!list.viewport()->rect().intersects(list.visualItemRect(Rows::rowOf(below))));

        recorder.painted = QRegion();
        events.segmentDownloadOK(fetch(below->getFile(0), 1));
        events.segmentDownloadOK(fetch(onScreen->getFile(0), 1));
        events.flushArticleUpdates();
        QCOMPARE(changes.count(), 0);
        QCOMPARE(progress(Rows::rowOf(below)), quint64(25));
        QVERIFY(!Rows::rowOf(below)->isExpanded());
        QCOMPARE(progress(Rows::rowOf(onScreen)), quint64(25));
        // Only its progress cell: its subject and texts stay as they were.
        const int progressX = list.header()->sectionViewportPosition(Rows::ColumnProgress) + 5;
        const int subjectX = list.header()->sectionViewportPosition(Rows::ColumnSubject) + 5;
        QTRY_VERIFY(recorder.painted.contains(QPoint(progressX, onScreenRect.center().y())));
        QVERIFY(!recorder.painted.contains(QPoint(subjectX, onScreenRect.center().y())));

        // Only the row below changes: nothing on screen is painted.
        QApplication::processEvents();
        recorder.painted = QRegion();
        events.segmentDownloadOK(fetch(below->getFile(0), 2));
        events.flushArticleUpdates();
        QCOMPARE(progress(Rows::rowOf(below)), quint64(50));
        QApplication::processEvents();
        QVERIFY(recorder.painted.isEmpty());

        // The same figures again on screen: the row is left as it is.
        events.segmentDownloadOK(onScreen->getFile(0)->getSegment(1));
        events.flushArticleUpdates();
        QApplication::processEvents();
        QVERIFY(recorder.painted.isEmpty());

        // The file row under the closed NZB row shows its articles once opened.
        Rows::rowOf(below)->setExpanded(true);
        QVERIFY(showsIcon(Rows::rowOf(below->getFile(0)), ":/images/download_downloading.png"));
        QCOMPARE(progress(Rows::rowOf(below->getFile(0))), quint64(50));
    }

    // ---- post-processing

    void postProcessing_data()
    {
        QTest::addColumn<QString>("step");
        QTest::addColumn<QString>("rowText");
        QTest::addColumn<QString>("rowIcon");  // empty: unchanged
        QTest::addColumn<QString>("tableIcon");
        QTest::addColumn<QString>("tableText");
        QTest::addColumn<QString>("log");  // empty: nothing logged
        const QString par2 = ":/images/par2.png", rar = ":/images/winrar.png", split = ":/images/unsplit.png",
                      wait = ":/images/download_wait.png";
        QTest::newRow("par2 start") << "par2|"
                                    << "PAR2 parity test..." << par2 << par2 << " PAR2 parity test..."
                                    << "INFO.*PAR2 parity test of N...";
        QTest::newRow("par2 %%") << "par2|12.5%%"
                                 << "PAR2 parity test: 12.5%" << par2 << par2 << " PAR2 parity test: 12.5%"
                                 << "";
        QTest::newRow("par2 finished") << "par2done|Repaired|0"
                                       << "Repaired, 0 block(s) needed"
                                       << "" << wait << " Idle"
                                       << "INFO.*PAR2 finished for N: Repaired, 0 block\\(s\\) needed";
        QTest::newRow("unrar start") << "unrar|"
                                     << "Unrar in progress..." << rar << rar << " Unrar in progress..."
                                     << "INFO.*Unrar in progress for N...";
        QTest::newRow("unrar 37") << "unrar|37 %"
                                  << "Unrar progress: 37 %" << rar << rar << " Unrar progress: 37 %"
                                  << "";
        QTest::newRow("unrar CLEAN") << "unrar|CLEAN"
                                     << "Unrar: Moving and cleaning files" << rar << rar
                                     << " Unrar: Moving and cleaning files"
                                     << "";
        QTest::newRow("unrar clean lower case")
                << "unrar|clean"
                << "Unrar progress: clean" << rar << rar << " Unrar progress: clean"
                << "";
        QTest::newRow("unrar ok") << "unrarok|"
                                  << "Unrar finished successfully"
                                  << ""
                                  << ""
                                  << " Unrar finished successfully"
                                  << "INFO.*Unrar finished successfully for N";
        QTest::newRow("unrar failed") << "unrarfail|"
                                      << "Unrar finished with error(s)"
                                      << ""
                                      << ""
                                      << " Unrar finished with error(s)"
                                      << "ERROR.*Unrar finished with error";
        QTest::newRow("no rar") << "norar|"
                                << "Unrar: no file found"
                                << ""
                                << ""
                                << " Unrar: no file found"
                                << "INFO.*Unrar: no file found for N";
        QTest::newRow("unrar error") << "unrarerror|CRC %1 failed"
                                     << "Unrar error: CRC %1 failed"
                                     << ""
                                     << ""
                                     << " Unrar error: CRC %1 failed"
                                     << "ERROR.*Unrar error for N: CRC %1 failed";
        QTest::newRow("unsplit start")
                << "split|"
                << "Unsplit in progress..." << split << split << " Unsplit in progress..."
                << "INFO.*Unsplit in progress for N...";
        QTest::newRow("unsplit 3 of 4")
                << "splitpart|3|4"
                << "Unsplit in progress: 75%" << split << split << " Unsplit in progress: 75%"
                << "";
        QTest::newRow("unsplit 5 of 4")
                << "splitpart|5|4"
                << "Unsplit in progress: 100%" << split << split << " Unsplit in progress: 100%"
                << "";
        QTest::newRow("unsplit of no parts")
                << "splitpart|1|0"
                << "Unsplit in progress: 100%" << split << split << " Unsplit in progress: 100%"
                << "";
        QTest::newRow("unsplit ok") << "splitdone|"
                                    << "Unsplit finished successfully"
                                    << ""
                                    << ""
                                    << " Unsplit finished successfully"
                                    << "INFO.*Unsplit finished successfully";
        QTest::newRow("unsplit error")
                << "splitdone|a part is missing"
                << "Unsplit finished with error(s): a part is missing"
                << ""
                << ""
                << " Unsplit finished with error(s): a part is missing"
                << "ERROR.*Unsplit finished with error\\(s\\) for N: a part is missing";
        // Nothing to join is no error.
        QTest::newRow("no split set") << "nosplit|"
                                      << "Unsplit: no split file found"
                                      << ""
                                      << ""
                                      << " Unsplit: no split file found"
                                      << "INFO.*Unsplit: no split file found for N";
    }
    void postProcessing()
    {
        QFETCH(QString, step);
        QFETCH(QString, rowText);
        QFETCH(QString, rowIcon);
        QFETCH(QString, tableIcon);
        QFETCH(QString, tableText);
        QFETCH(QString, log);
        Fixture f;
        std::unique_ptr<QTableWidget> table(postProcessTable());
        PostProcessEvents events(table.get());
        const QStringList p = step.split('|');
        const QString what = p.at(0), arg = p.value(1);
        NzbFiles* n = f.nzb.get();
        if (what == "par2")
            events.par2Progress(arg, n);
        else if (what == "par2done")
            events.par2Finished(arg, p.value(2), n);
        else if (what == "unrar")
            events.unrarProgress(arg, n);
        else if (what == "unrarok")
            events.unrarFinished(n, true);
        else if (what == "unrarfail")
            events.unrarFinished(n, false);
        else if (what == "norar")
            events.unrarNoFileFound(n);
        else if (what == "unrarerror")
            events.unrarError(arg, n);
        else if (what == "split")
            events.unsplitStart(n);
        else if (what == "splitpart")
            events.unsplitProgress(n, arg.toUInt(), p.value(2).toUInt());
        else if (what == "splitdone")
            events.unsplitDone(n, arg);
        else if (what == "nosplit")
            events.unsplitNoFileFound(n);
        QCOMPARE(f.nzbRow->text(5), rowText);
        QVERIFY(showsIcon(f.nzbRow, rowIcon.isEmpty() ? ":/images/download_nzb.png" : rowIcon));
        QVERIFY(showsIcon(table->item(0, 0), tableIcon.isEmpty() ? ":/images/download_wait.png" : tableIcon));
        QCOMPARE(table->item(0, 2)->text(), tableText);
        QCOMPARE(table->item(0, 0)->text(), QStringLiteral(" Repair / Decompression"));
        if (log.isEmpty()) {
            QVERIFY(recorder()->lines.isEmpty());
        } else {
            QCOMPARE(recorder()->lines.size(), 1);
            QVERIFY2(QRegularExpression(log).match(recorder()->lines.first()).hasMatch(),
                     qPrintable(recorder()->lines.first()));
        }

        // Without a post-processing row the NZB row is still written.
        Fixture g;
        QTableWidget empty;
        PostProcessEvents bare(&empty);
        bare.unrarProgress(QStringLiteral("CLEAN"), g.nzb.get());
        QCOMPARE(g.nzbRow->text(5), QStringLiteral("Unrar: Moving and cleaning files"));
        // A removed NZB changes nothing.
        g.nzb->deleted = true;
        bare.unrarProgress(QString(), g.nzb.get());
        QCOMPARE(g.nzbRow->text(5), QStringLiteral("Unrar: Moving and cleaning files"));
        bare.unrarProgress(QString(), nullptr);
    }

    // An NZB deleted in the middle of a step: no later event of it is shown,
    // so the post-processing row goes back to idle instead of telling of
    // work that no longer runs; but not when the row tells of something else
    // since, or the NZB stays.
    void postProcessRowIdleAfterItsNzbIsDeleted_data()
    {
        QTest::addColumn<QString>("step");
        QTest::addColumn<bool>("deleted");
        QTest::addColumn<bool>("writtenSince");
        QTest::addColumn<QString>("tableText");
        QTest::newRow("extracting, deleted") << "unrar" << true << false << " Idle";
        QTest::newRow("PAR2 check, deleted") << "par2" << true << false << " Idle";
        QTest::newRow("joining, deleted") << "split" << true << false << " Idle";
        QTest::newRow("another NZB deleted") << "unrar" << false << false << " Unrar progress: 45%";
        QTest::newRow("row written since") << "unrar" << true << true << " Cleaning Other";
    }
    void postProcessRowIdleAfterItsNzbIsDeleted()
    {
        QFETCH(QString, step);
        QFETCH(bool, deleted);
        QFETCH(bool, writtenSince);
        QFETCH(QString, tableText);
        Fixture f;
        std::unique_ptr<QTableWidget> table(postProcessTable());
        PostProcessEvents events(table.get());
        if (step == "unrar")
            events.unrarProgress(QStringLiteral("45%"), f.nzb.get());
        else if (step == "par2")
            events.par2Progress(QString(), f.nzb.get());
        else
            events.unsplitStart(f.nzb.get());
        if (writtenSince)
            PostProcessEvents::setPostProcessRow(table.get(), QStringLiteral(":/images/winrar.png"),
                                                 QStringLiteral(" Cleaning Other"));
        f.nzb->deleted = deleted;
        events.nzbsDeleted();
        QCOMPARE(table->item(0, 2)->text(), tableText);
        if (tableText == QLatin1String(" Idle"))
            QVERIFY(showsIcon(table->item(0, 0), ":/images/download_wait.png"));
        // Its events after the deletion change nothing.
        events.unrarProgress(QStringLiteral("50%"), f.nzb.get());
        if (deleted)
            QCOMPARE(table->item(0, 2)->text(), tableText);
    }

    // A file deleted from the list keeps its place in its NZB without a row;
    // the NZB's steps still show when that file was its first.
    void postProcessingAfterFilesWereDeleted_data()
    {
        QTest::addColumn<QStringList>("deleted");
        QTest::newRow("the first file") << QStringList{"a"};
        QTest::newRow("a later file") << QStringList{"b"};
    }
    void postProcessingAfterFilesWereDeleted()
    {
        QFETCH(QStringList, deleted);
        Fixture f;
        std::unique_ptr<QTableWidget> table(postProcessTable());
        PostProcessEvents events(table.get());
        // As the delete command and the engine leave them.
        for (NzbFile* file : {f.a, f.b}) {
            if (!deleted.contains(file == f.a ? "a" : "b"))
                continue;
            QTreeWidgetItem* row = Rows::rowOf(file);
            file->removed = true;
            Rows::unbind(file);
            delete f.nzbRow->takeChild(f.nzbRow->indexOfChild(row));
        }
        events.par2Progress(QString(), f.nzb.get());
        QCOMPARE(f.nzbRow->text(5), QStringLiteral("PAR2 parity test..."));
        QCOMPARE(table->item(0, 2)->text(), QStringLiteral(" PAR2 parity test..."));
        events.unrarProgress(QStringLiteral("37 %"), f.nzb.get());
        QCOMPARE(f.nzbRow->text(5), QStringLiteral("Unrar progress: 37 %"));
        QVERIFY(showsIcon(f.nzbRow, ":/images/winrar.png"));
        QVERIFY(showsIcon(table->item(0, 0), ":/images/winrar.png"));
        events.unsplitDone(f.nzb.get(), QStringLiteral("a part is missing"));
        QCOMPARE(f.nzbRow->text(5), QStringLiteral("Unsplit finished with error(s): a part is missing"));
    }

    // ---- the end of an NZB

    void endOfNzb_data()
    {
        QTest::addColumn<bool>("success");
        QTest::addColumn<bool>("notify");
        QTest::addColumn<bool>("removeSuccessful");
        QTest::addColumn<bool>("useDestination");
        QTest::newRow("success, tray, removed") << true << true << true << true;
        QTest::newRow("success, no tray, kept") << true << false << false << true;
        QTest::newRow("errors, tray, never removed") << false << true << true << true;
        QTest::newRow("success to the download folder") << true << true << false << false;
    }
    void endOfNzb()
    {
        QFETCH(bool, success);
        QFETCH(bool, notify);
        QFETCH(bool, removeSuccessful);
        QFETCH(bool, useDestination);
        config()->setAutoNotificationsEnabled(notify);
        config()->setRemoveNzbSuccessfullyDownloaded(removeSuccessful);
        config()->setSoundDownloadEnds(true);
        config()->setMailEnabled(true);
        config()->setMailUser(QStringLiteral("me@example.org"));
        config()->setMailRecipients({});

        Fixture f;
        f.nzb->encrypted = true;  // a red title turns dark green on success
        Rows::setTitleColour(f.nzbRow, Qt::red);
        f.nzb->postProcessOk = success;
        f.nzb->useDestination = useDestination;
        QTemporaryDir records;
        NzbConfiguration store;
        store.setNzbFolder(records.path());
        QVERIFY(store.addNzb(f.nzb.get()));
        QCOMPARE(QDir(records.path()).entryList(QDir::Files).isEmpty(), false);

        std::unique_ptr<QTableWidget> table(postProcessTable());
        QList<ThreadClean*> threads;
        QStringList trays, sounds, folders;
        QList<NzbEndMail> mails;
        int selections = 0;
        QObject owner;
        NzbEndOfDownload::Hooks hooks;
        hooks.createCleanWorker = [](NzbFiles* nzb, QObject* parent) {
            auto* c = new QuickClean(parent);
            c->nzb = nzb;
            return c;
        };
        hooks.trayMessage = [&](const QString& t, const QString& text, QSystemTrayIcon::MessageIcon, int ms) {
            trays << t + "|" + text + "|" + QString::number(ms);
        };
        hooks.playSound = [&](const QString& p, bool looped) { sounds << p + (looped ? " looped" : ""); };
        hooks.sendMail = [&](const NzbEndMail& m, QString*) {
            mails << m;
            return true;
        };
        hooks.setTrayFolder = [&](const QString& folder) { folders << folder; };
        hooks.selectionChanged = [&] { ++selections; };
        QList<NzbFiles*> released;
        hooks.releaseNzb = [&](NzbFiles* nzb) {
            released << nzb;
            return true;
        };
        NzbEndOfDownload end(&f.list, table.get(), threads, &store, &owner, hooks);

        QVERIFY(!f.nzb->destinationPinned);
        end.nzbFinished(f.nzb.get());
        QCOMPARE(threads.size(), 1);
        // The clean-up moves its files there: the job keeps that folder.
        QVERIFY(f.nzb->destinationPinned);
        QCOMPARE(f.nzbRow->text(5), QStringLiteral("Cleaning N"));
        QCOMPARE(table->item(0, 2)->text(), QStringLiteral(" Cleaning N"));
        QVERIFY(showsIcon(f.nzbRow, ":/images/clean_balai.png"));
        QPointer<ThreadClean> worker = threads.first();
        QVERIFY(worker->wait(5000));

        // What the queue folder holds when the outcome is logged.
        QStringList recordsAtOutcome{"<not logged>"};
        recorder()->onLine = [&](const QString& line) {
            if (line.contains("NZB N has been"))
                recordsAtOutcome = QDir(records.path()).entryList(QDir::Files);
        };
        const auto stopWatching = qScopeGuard([] { recorder()->onLine = nullptr; });
        end.finishedAndCleaned();
        // The outcome is logged while the record is still there: a kill
        // right after the line finds the job at the restart, and a kill
        // after the record went finds the line.
        QVERIFY(!recordsAtOutcome.isEmpty());
        QVERIFY(!recordsAtOutcome.contains("<not logged>"));
        const QString folder = useDestination ? QStringLiteral("/dest/N") : QStringLiteral("/download/N");
        // The ended worker leaves the list and is deleted.
        QVERIFY(threads.isEmpty());
        QTRY_VERIFY(worker.isNull());
        QVERIFY(f.nzb->cleaned);
        QCOMPARE(selections, 1);
        QCOMPARE(folders, QStringList{folder});
        QCOMPARE(table->item(0, 2)->text(), QStringLiteral(" Idle"));
        const bool rowGone = success && removeSuccessful;
        if (!rowGone)
            QCOMPARE(progress(f.nzbRow), quint64(100));
        // The records go on the store's writer, after what it holds.
        store.flushWrites();
        QVERIFY(QDir(records.path()).entryList(QDir::Files).isEmpty());
        QCOMPARE(sounds, QStringList{"./MP3/downloadok.mp3"});
        QCOMPARE(mails.size(), 1);
        QCOMPARE(mails.first().recipients, QStringList{"<me@example.org>"});
        QVERIFY(mails.first().body.contains(folder));

        if (success) {
            QVERIFY(recorder()->lines.filter("NZB N has been successfully downloaded in " + folder).size() ==
                    1);
            QCOMPARE(trays, notify ? QStringList{"Information|N has been successfully downloaded|10000"}
                                   : QStringList());
            QCOMPARE(recorder()->lines.filter("NZB N removed from download list").size(),
                     removeSuccessful ? 1 : 0);
            if (removeSuccessful) {
                // Row and NZB leave together: no row pointer outlives the row,
                // and the engine is asked to free the NZB.
                QCOMPARE(f.list.topLevelItemCount(), 0);
                QCOMPARE(Rows::rowOf(f.nzb.get()), static_cast<QTreeWidgetItem*>(nullptr));
                QCOMPARE(Rows::rowOf(f.a), static_cast<QTreeWidgetItem*>(nullptr));
                QCOMPARE(released, QList<NzbFiles*>{f.nzb.get()});
            } else {
                QCOMPARE(f.nzbRow->text(5), QStringLiteral("N has been successfully downloaded"));
                QVERIFY(showsIcon(f.nzbRow, ":/images/download_ok.png"));
                QCOMPARE(f.nzbRow->foreground(0).color(), QColor(Qt::darkGreen));
                QVERIFY(f.list.indexOfTopLevelItem(f.nzbRow) >= 0);
                QVERIFY(released.isEmpty());
            }
        } else {
            QCOMPARE(f.nzbRow->text(5), QStringLiteral("N has been downloaded with error(s)"));
            QVERIFY(showsIcon(f.nzbRow, ":/images/download_warning.png"));
            QCOMPARE(f.nzbRow->foreground(0).color(), QColor(Qt::red));
            QVERIFY(recorder()
                            ->lines.filter(QRegularExpression("ERROR.*NZB N has been downloaded with error"))
                            .size() == 1);
            QCOMPARE(trays, QStringList{"Error|N has been downloaded with error(s)|10000"});
            QVERIFY(f.list.indexOfTopLevelItem(f.nzbRow) >= 0);
            QVERIFY(released.isEmpty());
        }

        // A second tick finds nothing more to do.
        end.finishedAndCleaned();
        QCOMPARE(selections, 1);
    }

    // The poll's timer is the window's; an ended clean-up is finished at once
    // without it, still one NZB at a time.
    void endedCleanUpNeedsNoTick()
    {
        TwoEnding t(queue.get());
        QTRY_VERIFY_WITH_TIMEOUT(t.one.nzb->cleaned && t.two.nzb->cleaned, 5000);
        // Whichever clean-up ended first is finished first.
        t.trays.sort();
        QCOMPARE(t.trays,
                 (QStringList{"M has been successfully downloaded", "N has been successfully downloaded"}));
    }

    void twoEndingTogetherTakeTwoTicks()
    {
        TwoEnding t(queue.get());
        QList<ThreadClean*>& threads = t.threads;
        QStringList& trays = t.trays;
        Fixture& one = t.one;
        Fixture& two = t.two;
        NzbEndOfDownload& end = *t.end;
        QVERIFY(threads.at(0)->wait(5000));
        QVERIFY(threads.at(1)->wait(5000));
        end.finishedAndCleaned();
        QCOMPARE(trays, QStringList{"N has been successfully downloaded"});
        QVERIFY(one.nzb->cleaned);
        QVERIFY(!two.nzb->cleaned);
        end.finishedAndCleaned();
        QCOMPARE(trays,
                 (QStringList{"N has been successfully downloaded", "M has been successfully downloaded"}));
        QVERIFY(two.nzb->cleaned);
        // A removed NZB gets no worker.
        Fixture gone;
        gone.nzb->deleted = true;
        end.nzbFinished(gone.nzb.get());
        QVERIFY(threads.isEmpty());
    }

    // The end takes what killed runs of the job left: the temporary file of
    // a journal write cut short and the raw articles of a file assembled
    // before they could go.
    void endTakesTheJobsLeftovers()
    {
        QTemporaryDir dir;
        TwoEnding t(queue.get());
        const QString work = dir.path() + "/Download/N";
        QVERIFY(QDir().mkpath(work));
        t.one.nzb->tempFolder = work;
        QVERIFY(JobJournal::update(work, [](JobJournal& journal) {
            journal.stage = JobJournal::Stage::Ended;
            return true;
        }));
        const QString journal = JobJournal::pathFor(work);
        QVERIFY(TestFiles::writeFile(journal + ".Xy12Zw", "cut short"));
        const QString raw = dir.path() + "/Cache/0-0";
        QVERIFY(TestFiles::writeFile(raw + "/1.tmp", "raw article"));
        for (NzbSegment* segment : t.one.a->getOrderedSegments())
            segment->setTempFolder(raw);
        QVERIFY(t.threads.at(0)->wait(5000));
        QVERIFY(t.threads.at(1)->wait(5000));
        t.end->finishedAndCleaned();
        QVERIFY(t.one.nzb->cleaned);
        // The journal goes on the queue's writer, after the record.
        queue->flushWrites();
        QVERIFY(!QFileInfo::exists(journal));
        QVERIFY(!QFileInfo::exists(journal + ".Xy12Zw"));
        QVERIFY(!QFileInfo::exists(raw));
        t.end->finishedAndCleaned();
    }

    void failedMailIsLogged()
    {
        config()->setAutoNotificationsEnabled(false);
        config()->setSoundDownloadEnds(false);
        config()->setMailEnabled(true);
        Fixture f;
        QList<ThreadClean*> threads;
        QObject owner;
        int mails = 0;
        NzbEndOfDownload::Hooks hooks;
        hooks.createCleanWorker = [](NzbFiles* nzb, QObject* parent) {
            auto* c = new QuickClean(parent);
            c->nzb = nzb;
            return c;
        };
        hooks.sendMail = [&](const NzbEndMail&, QString* error) {
            ++mails;
            *error = QStringLiteral("Connection refused");
            return false;
        };
        NzbEndOfDownload end(&f.list, nullptr, threads, queue.get(), &owner, hooks);
        end.nzbFinished(f.nzb.get());
        QVERIFY(threads.first()->wait(5000));
        end.finishedAndCleaned();
        QCOMPARE(mails, 1);  // notifications off do not switch the mail
        QCOMPARE(recorder()
                         ->lines
                         .filter(QRegularExpression(
                                 "ERROR.*Failed to send Mail Notification : Connection refused"))
                         .size(),
                 1);
        config()->setMailEnabled(false);
    }

    // ---- the mail

    void mailComposition_data()
    {
        QTest::addColumn<QStringList>("configured");
        QTest::addColumn<QStringList>("recipients");
        QTest::newRow("none: the account") << QStringList{} << QStringList{"<me@example.org>"};
        QTest::newRow("trimmed") << QStringList{" a@x.org ", "b@y.org\t"}
                                 << QStringList{"<a@x.org>", "<b@y.org>"};
    }
    void mailComposition()
    {
        QFETCH(QStringList, configured);
        QFETCH(QStringList, recipients);
        const NzbEndMail ok =
                NzbEndMail::compose("Holiday", "/dest/Holiday", true, configured, "me@example.org");
        QCOMPARE(ok.recipients, recipients);
        QCOMPARE(ok.sender, QStringLiteral("<me@example.org>"));
        QCOMPARE(ok.subject, QStringLiteral("Gravelwick+ : Holiday"));
        QCOMPARE(ok.body,
                 QStringLiteral(
                         "<html><header></header><body><H1>Holiday</H1><br/><font color=\"#00FF00\">"
                         "<strong>Successfully downloaded in /dest/Holiday</strong></font></body></html>"));
        const NzbEndMail bad = NzbEndMail::compose("Holiday", "/dl", false, configured, "me@example.org");
        QCOMPARE(bad.body,
                 QStringLiteral("<html><header></header><body><H1>Holiday</H1><br/><font color=\"#FF0000\">"
                                "<strong>Downloaded with error(s) in /dl</strong></font></body></html>"));
    }

    void mailTitleIsOutsideText()
    {
        const QString title = QStringLiteral("Evil\r\nBcc: victim@x.org\t<b>%2</b>");
        const NzbEndMail mail = NzbEndMail::compose(title, "/d/<x>", true, {}, "me@example.org");
        for (const QChar c : mail.subject)
            QVERIFY2(c.category() != QChar::Other_Control, qPrintable(mail.subject));
        QCOMPARE(mail.subject, QStringLiteral("Gravelwick+ : Evil  Bcc: victim@x.org <b>%2</b>"));
        QVERIFY(mail.body.contains("<H1>Evil\r\nBcc: victim@x.org\t&lt;b&gt;%2&lt;/b&gt;</H1>"));
        QVERIFY(mail.body.contains("in /d/&lt;x&gt;</strong>"));
    }

    // ---- the speed refresh

    void speedRefresh()
    {
        QTreeWidget list;
        list.setColumnCount(Rows::ColumnCount);
        list.setSelectionMode(QAbstractItemView::ExtendedSelection);
        auto* big = M::nzb("big", {M::file("f", 100)});
        big->bytesToDownload = 100 * 1048576ull;
        big->downloadedBytes = 25 * 1048576ull;
        auto* over = M::nzb("over", {M::file("g", 1)});
        over->bytesToDownload = 1000;
        over->downloadedBytes = 3000;  // some part-downloaded files paused
        auto* removed = M::nzb("removed", {M::file("h", 1)});
        removed->deleted = true;
        removed->bytesToDownload = 1ull << 40;
        std::unique_ptr<NzbFiles> o1(big), o2(over), o3(removed);
        Rows::addNzbToDownloadList(&list, big);
        Rows::addNzbToDownloadList(&list, over);

        QTableWidget infos(5, 2);
        QStandardItemModel chart(30, 2);
        int counterRuns = 0;  // the servers table's Counter column, the servers panel's work
        QSlider slider;
        slider.setEnabled(false);
        QWidget window;
        FakeTaskbar taskbar;
        QList<quint64> history;
        for (int i = 0; i < 30; ++i)
            history << 0;
        quint64 reference = 0;
        quint64 speed = 1048576;  // 1 MiB/s

        DownloadSpeedRefresh::Targets t;
        t.list = &list;
        t.downloadInfos = &infos;
        t.chart = &chart;
        t.bandwidthSlider = &slider;
        t.window = &window;
        t.taskbar = &taskbar;
        t.speedHistory = &history;
        t.bandwidthReference = &reference;
        t.connectionsPaused = [] { return false; };
        t.windowTitleBase = QStringLiteral("Gravelwick+ 1.7.1");
        t.totalSpeed = [&] { return speed; };
        t.nzbs = [&] { return QList<NzbFiles*>{big, removed, over}; };
        t.serverCounters = [&] { ++counterRuns; };
        t.autoDetectBandwidth = [] { return true; };
        DownloadSpeedRefresh refresh(t);

        // A steady 1 MiB/s: after 30 ticks the average is the speed.
        for (int i = 0; i < 30; ++i)
            refresh.refresh();
        QCOMPARE(history.size(), 30);
        QCOMPARE(refresh.lastAverage(), quint64(1048576));
        QCOMPARE(reference, quint64(1048576));
        QVERIFY(slider.isEnabled());
        QCOMPARE(infos.item(0, 1)->text(), QStringLiteral("1 MiB/s"));
        QCOMPARE(infos.item(1, 1)->text(), QStringLiteral("1 MiB/s"));
        // 25 + 3000 bytes of 100 MiB + 1000 bytes, never above 100 %.
        QCOMPARE(infos.item(2, 1)->text(), QStringLiteral("25 MiB (25%)"));
        QCOMPARE(infos.item(3, 1)->text(), QStringLiteral("75 MiB"));
        QCOMPARE(infos.item(4, 1)->text(), QStringLiteral("00:01:14"));
        QCOMPARE(Rows::rowOf(big)->text(6), QStringLiteral("00:01:15"));
        QCOMPARE(Rows::rowOf(over)->text(6), QString());
        QCOMPARE(chart.data(chart.index(29, 1)).toULongLong(), quint64(1024));
        QCOMPARE(window.windowTitle(), QStringLiteral("Gravelwick+ 1.7.1 - Avg Speed: 1 MiB/s"));
        QCOMPARE(taskbar.calls.last(), QStringLiteral("25/99"));
        QCOMPARE(counterRuns, 30);
        QCOMPARE(list.toolTip(), QString());

        // The selection's figures: only NZB rows count.
        Rows::rowOf(big)->setSelected(true);
        refresh.refresh();
        QCOMPARE(list.toolTip(), QStringLiteral("25 MiB (25%) / 75 MiB - 00:01:15"));
        Rows::rowOf(big)->setSelected(false);
        Rows::rowOf(big)->child(0)->setSelected(true);
        refresh.refresh();
        QCOMPARE(list.toolTip(), QStringLiteral("0 KiB (0%) / 0 KiB - "));

        // Downloads stop: three ticks later the average is 0, times are empty.
        // The chart hears of each tick once, for every point it shows.
        speed = 0;
        QSignalSpy chartChanges(&chart, &QAbstractItemModel::dataChanged);
        for (int i = 0; i < 3; ++i)
            refresh.refresh();
        QCOMPARE(chartChanges.count(), 3);
        QCOMPARE(chartChanges.last().at(0).toModelIndex(), chart.index(0, 1));
        QCOMPARE(chartChanges.last().at(1).toModelIndex(), chart.index(29, 1));
        QCOMPARE(chart.data(chart.index(29, 1)).toULongLong(), quint64(0));
        QCOMPARE(chart.data(chart.index(26, 1)).toULongLong(), quint64(1024));
        QCOMPARE(refresh.lastAverage(), quint64(0));
        QCOMPARE(infos.item(1, 1)->text(), QStringLiteral("0 KiB/s"));
        QCOMPARE(infos.item(4, 1)->text(), QString());
        QCOMPARE(Rows::rowOf(big)->text(6), QString());
        QCOMPARE(window.windowTitle(), QStringLiteral("Gravelwick+ 1.7.1"));

        // The last points of the download scroll out; then the line is flat
        // and an idle tick tells the chart nothing (no repaint).
        for (int i = 0; i < 27; ++i)
            refresh.refresh();
        QCOMPARE(chartChanges.count(), 30);
        for (int i = 0; i < 30; ++i)
            QCOMPARE(chart.data(chart.index(i, 1)).toULongLong(), quint64(0));
        for (int i = 0; i < 5; ++i)
            refresh.refresh();
        QCOMPARE(chartChanges.count(), 30);
        // The first byte moves the line again.
        speed = 4096;
        refresh.refresh();
        QCOMPARE(chartChanges.count(), 31);
        QCOMPARE(chart.data(chart.index(29, 1)).toULongLong(), quint64(4));
    }

    // After a download the chart's line runs down to zero over 30 ticks.
    // While the chart cannot be seen (window hidden or minimized, another
    // page shown) the timer is let sleep once the average is 0, three ticks
    // without bytes, so the title and tray tip have lost the speed; seen
    // again, the chart first moves by the ticks it slept through.
    void speedRunDownSleepsWhileUnseen_data()
    {
        QTest::addColumn<bool>("seen");
        QTest::addColumn<int>("wantedTicks");  // ticks until the timer may sleep
        QTest::addColumn<int>("repaints");
        // One point a tick moves to zero; the 30th leaves the line flat.
        QTest::newRow("chart seen: the whole run-down") << true << 30 << 30;
        QTest::newRow("chart unseen: asleep once the average is 0") << false << 3 << 3;
    }
    void speedRunDownSleepsWhileUnseen()
    {
        QFETCH(bool, seen);
        QFETCH(int, wantedTicks);
        QFETCH(int, repaints);
        QStandardItemModel chart(30, 2);
        QList<quint64> history;
        for (int i = 0; i < 30; ++i)
            history << 1048576;
        quint64 speed = 0;
        bool shown = seen;
        DownloadSpeedRefresh::Targets t;
        t.chart = &chart;
        t.speedHistory = &history;
        t.totalSpeed = [&] { return speed; };
        t.chartShown = [&] { return shown; };
        t.intervalMs = 10;
        QWidget window;
        QSystemTrayIcon tray;
        t.window = &window;
        t.tray = &tray;
        t.windowTitleBase = QStringLiteral("Gravelwick+ 1.7.1");
        DownloadSpeedRefresh refresh(t);
        QSignalSpy chartChanges(&chart, &QAbstractItemModel::dataChanged);

        // The window's timer: one refresh a tick, on while it is asked for.
        int ticks = 0;
        while (ticks < 100) {
            ++ticks;
            if (!refresh.refresh())
                break;
        }
        QCOMPARE(ticks, wantedTicks);
        QCOMPARE(chartChanges.count(), repaints);
        // Seen or not, the stopped download's speed has left title and tip.
        QCOMPARE(refresh.lastAverage(), quint64(0));
        QCOMPARE(window.windowTitle(), QStringLiteral("Gravelwick+ 1.7.1"));
        QCOMPARE(tray.toolTip(), QStringLiteral("Gravelwick+"));
        if (seen)
            return;

        // Seen again after at least 6 ticks' time: every tick slept through
        // added its zero; the download's points that remain stay in order.
        QElapsedTimer slept;
        slept.start();
        QTest::qWait(60);
        const qint64 missed = slept.elapsed() / t.intervalMs;
        shown = true;
        const bool more = refresh.refresh();
        int zeros = 0;
        while (zeros < 30 && history.at(zeros) == 0)
            ++zeros;
        QVERIFY2(zeros >= 4 + 6 && zeros >= qMin<qint64>(30, 4 + missed),
                 qPrintable(QStringLiteral("%1 zeros").arg(zeros)));
        QCOMPARE(history.size(), 30);
        for (int i = zeros; i < 30; ++i)
            QCOMPARE(history.at(i), quint64(1048576));
        for (int i = 0; i < 30; ++i)
            QCOMPARE(chart.data(chart.index(i, 1)).toULongLong(), history.at(29 - i) >> 10);
        if (zeros < 30)
            QVERIFY(more);  // the rest of the run-down, now seen
    }

    // While the figures stay (the chart's run-down after a download, or an
    // idle queue), a tick moves the chart and makes no text: nothing is
    // formatted, translated or handed to the task bar. New bytes make the
    // texts again.
    void speedRefreshMakesTextsOnlyForNewFigures_data()
    {
        QTest::addColumn<int>("burstTicks");  // seconds of 1 MiB/s first
        QTest::addColumn<bool>("moving");     // the chart still runs down
        QTest::newRow("run-down after a download") << 5 << true;
        QTest::newRow("idle queue") << 0 << false;
    }

    void speedRefreshMakesTextsOnlyForNewFigures()
    {
        QFETCH(int, burstTicks);
        QFETCH(bool, moving);
        QTreeWidget list;
        list.setColumnCount(Rows::ColumnCount);
        auto* nzb = M::nzb("n", {M::file("f", 10)});
        nzb->bytesToDownload = 10 * 1048576ull;
        nzb->downloadedBytes = 1048576ull;
        std::unique_ptr<NzbFiles> owned(nzb);
        Rows::addNzbToDownloadList(&list, nzb);
        QTableWidget infos(5, 2);
        QStandardItemModel chart(30, 2);
        QWidget window;
        FakeTaskbar taskbar;
        QList<quint64> history;
        quint64 speed = 1048576;
        int counterRuns = 0;
        DownloadSpeedRefresh::Targets t;
        t.list = &list;
        t.downloadInfos = &infos;
        t.chart = &chart;
        t.window = &window;
        t.taskbar = &taskbar;
        t.speedHistory = &history;
        t.windowTitleBase = QStringLiteral("base");
        t.totalSpeed = [&] { return speed; };
        t.nzbs = [&] { return QList<NzbFiles*>{nzb}; };
        t.serverCounters = [&] { ++counterRuns; };
        DownloadSpeedRefresh refresh(t);
        for (int i = 0; i < burstTicks; ++i) {
            nzb->downloadedBytes += speed;
            refresh.refresh();
        }
        // The last byte: three ticks later the average is zero too.
        speed = 0;
        for (int i = 0; i < 4; ++i)
            refresh.refresh();
        const QString title = window.windowTitle();
        const QString average = infos.item(1, 1)->text();
        const QString done = infos.item(2, 1)->text();
        const int taskbarCalls = taskbar.calls.size();
        counterRuns = 0;

        CountingTranslator counting;
        QCoreApplication::installTranslator(&counting);
        counting.lookups = 0;  // the application's own look-up on a new translator
        QSignalSpy chartChanges(&chart, &QAbstractItemModel::dataChanged);
        bool wanted = false;
        for (int i = 0; i < 10; ++i)
            wanted = refresh.refresh();
        const int quietLookups = counting.lookups;
        QCOMPARE(wanted, moving);
        QCOMPARE(chartChanges.count(), moving ? 10 : 0);
        QCOMPARE(counterRuns, 10);  // the servers' counters may be reset meanwhile
        QCOMPARE(taskbar.calls.size(), taskbarCalls);
        QCOMPARE(window.windowTitle(), title);
        QCOMPARE(infos.item(1, 1)->text(), average);

        // Bytes arrive: the texts are made and shown again.
        nzb->downloadedBytes += 1048576ull;
        QVERIFY(refresh.refresh());
        QVERIFY(counting.lookups > quietLookups);
        QCoreApplication::removeTranslator(&counting);
        QCOMPARE(quietLookups, 0);
        QCOMPARE(taskbar.calls.size(), taskbarCalls + 1);
        QVERIFY(infos.item(2, 1)->text() != done);
    }

    // The window's chart model starts with int zeros, which the chart does
    // not plot: the first tick writes every point as the unsigned number,
    // so the idle line is drawn, and later ticks write only what moved.
    void firstTickWritesEveryPointAsUnsigned_data()
    {
        QTest::addColumn<quint64>("speed");  // of the first tick
        QTest::newRow("idle") << quint64(0);
        QTest::newRow("downloading") << quint64(2 * 1048576);
    }
    void firstTickWritesEveryPointAsUnsigned()
    {
        QFETCH(quint64, speed);
        QStandardItemModel chart(30, 2);
        for (int row = 0; row < 30; ++row)
            chart.setData(chart.index(row, 1), 0);
        QList<quint64> history;
        for (int i = 0; i < 30; ++i)
            history << 0;
        DownloadSpeedRefresh::Targets t;
        t.chart = &chart;
        t.speedHistory = &history;
        t.totalSpeed = [&] { return speed; };
        DownloadSpeedRefresh refresh(t);
        QSignalSpy chartChanges(&chart, &QAbstractItemModel::dataChanged);

        refresh.refresh();
        QCOMPARE(chartChanges.count(), 1);
        for (int row = 0; row < 30; ++row) {
            const QVariant v = chart.data(chart.index(row, 1), Qt::EditRole);
            QCOMPARE(v.userType(), int(QMetaType::ULongLong));
            QCOMPARE(v.toULongLong(), row == 29 ? speed >> 10 : quint64(0));
        }

        // A second idle tick: the idle line stays as it is, unreported; the
        // download's point moves one place.
        const quint64 first = speed;
        speed = 0;
        refresh.refresh();
        QCOMPARE(chartChanges.count(), first == 0 ? 1 : 2);
        QCOMPARE(chart.data(chart.index(28, 1)).toULongLong(), first >> 10);
    }

    // A long queue: each second only the rows whose remaining time changed
    // are set; the others are not touched, and a new row in place of an old
    // one gets its time.
    void speedRefreshTouchesOnlyChangedRows()
    {
        struct CountingRow : QTreeWidgetItem
        {
            int sets = 0;
            void setData(int column, int role, const QVariant& value) override
            {
                if (column == Rows::ColumnEstimatedTime && role == Qt::DisplayRole)
                    ++sets;
                QTreeWidgetItem::setData(column, role, value);
            }
        };
        QTreeWidget list;
        list.setColumnCount(Rows::ColumnCount);
        std::vector<std::unique_ptr<NzbFiles>> owned;
        QList<NzbFiles*> nzbs;
        QList<CountingRow*> rows;
        for (int i = 0; i < 50; ++i) {
            NzbFiles* nzb = M::nzb(QStringLiteral("n%1").arg(i), {M::file("f", 1)});
            owned.emplace_back(nzb);
            nzb->bytesToDownload = 100 * 1048576ull;
            nzb->downloadedBytes = quint64(i) * 1048576ull;
            auto* row = new CountingRow;
            list.addTopLevelItem(row);
            nzb->treeItem = row;  // the test's own rows, to count what is set
            nzbs << nzb;
            rows << row;
        }
        QList<quint64> history;
        for (int i = 0; i < 30; ++i)
            history << 1048576;  // a steady 1 MiB/s: the average stays
        DownloadSpeedRefresh::Targets t;
        t.list = &list;
        t.speedHistory = &history;
        t.totalSpeed = [] { return quint64(1048576); };
        t.nzbs = [&] { return nzbs; };
        DownloadSpeedRefresh refresh(t);

        refresh.refresh();
        for (CountingRow* row : rows)
            QCOMPARE(row->sets, 1);
        QCOMPARE(rows.at(0)->text(Rows::ColumnEstimatedTime), QStringLiteral("00:01:40"));

        // Two NZBs advance by whole seconds, one by less than a second.
        nzbs.at(3)->downloadedBytes += 2 * 1048576ull;
        nzbs.at(7)->downloadedBytes += 10 * 1048576ull;
        nzbs.at(9)->downloadedBytes -= 1000;
        refresh.refresh();
        for (int i = 0; i < rows.size(); ++i)
            QCOMPARE(rows.at(i)->sets, (i == 3 || i == 7) ? 2 : 1);
        QCOMPARE(rows.at(7)->text(Rows::ColumnEstimatedTime), QStringLiteral("00:01:23"));

        // A row changed behind the refresh's back is set again.
        rows.at(5)->setText(Rows::ColumnEstimatedTime, QString());
        auto* fresh = new CountingRow;
        list.addTopLevelItem(fresh);
        nzbs.at(6)->treeItem = fresh;
        refresh.refresh();
        QCOMPARE(rows.at(5)->sets, 3);
        QCOMPARE(rows.at(5)->text(Rows::ColumnEstimatedTime), QStringLiteral("00:01:35"));
        QCOMPARE(fresh->sets, 1);
        QCOMPARE(fresh->text(Rows::ColumnEstimatedTime), QStringLiteral("00:01:34"));
        QCOMPARE(rows.at(4)->sets, 1);
        for (NzbFiles* nzb : nzbs)
            nzb->treeItem = nullptr;
    }

    // Each second the refresh walks every NZB of a long queue: it does not
    // read back the texts it wrote itself. Only after rows left the list
    // (a new row may then take an old one's place in memory) or the column
    // was written elsewhere are the rows' texts read, once.
    void speedRefreshReadsRowsOnlyAfterChanges()
    {
        struct ReadCountingRow : QTreeWidgetItem
        {
            mutable int reads = 0;
            QVariant data(int column, int role) const override
            {
                if (column == Rows::ColumnEstimatedTime && role == Qt::DisplayRole)
                    ++reads;
                return QTreeWidgetItem::data(column, role);
            }
        };
        QTreeWidget list;
        list.setColumnCount(Rows::ColumnCount);
        std::vector<std::unique_ptr<NzbFiles>> owned;
        QList<NzbFiles*> nzbs;
        QList<ReadCountingRow*> rows;
        for (int i = 0; i < 20; ++i) {
            NzbFiles* nzb = M::nzb(QStringLiteral("n%1").arg(i), {M::file("f", 1)});
            owned.emplace_back(nzb);
            nzb->bytesToDownload = 100 * 1048576ull;
            nzb->downloadedBytes = quint64(i) * 1048576ull;
            auto* row = new ReadCountingRow;
            list.addTopLevelItem(row);
            nzb->treeItem = row;
            nzbs << nzb;
            rows << row;
        }
        QList<quint64> history;
        for (int i = 0; i < 30; ++i)
            history << 1048576;
        DownloadSpeedRefresh::Targets t;
        t.list = &list;
        t.speedHistory = &history;
        t.totalSpeed = [] { return quint64(1048576); };
        t.nzbs = [&] { return nzbs; };
        DownloadSpeedRefresh refresh(t);
        const auto reads = [&rows]() {
            int n = 0;
            for (ReadCountingRow* row : rows)
                n += std::exchange(row->reads, 0);
            return n;
        };

        refresh.refresh();
        reads();
        for (int second = 0; second < 3; ++second) {
            nzbs.at(second)->downloadedBytes += 1048576ull;
            refresh.refresh();
            QCOMPARE(reads(), 0);
        }
        QCOMPARE(rows.at(2)->text(Rows::ColumnEstimatedTime), QStringLiteral("00:01:37"));
        reads();  // the test's own read

        // A row leaves: the next refresh reads each remaining row once, the
        // one after reads none.
        delete rows.takeLast();
        nzbs.last()->treeItem = nullptr;
        nzbs.removeLast();
        refresh.refresh();
        QCOMPARE(reads(), rows.size());
        refresh.refresh();
        QCOMPARE(reads(), 0);

        // Written elsewhere: read once, and the time is shown again.
        rows.at(4)->setText(Rows::ColumnEstimatedTime, QStringLiteral("x"));
        reads();
        refresh.refresh();
        QCOMPARE(reads(), rows.size());
        QCOMPARE(rows.at(4)->text(Rows::ColumnEstimatedTime), QStringLiteral("00:01:36"));
        reads();
        refresh.refresh();
        QCOMPARE(reads(), 0);
        for (NzbFiles* nzb : nzbs)
            nzb->treeItem = nullptr;
    }

    // The refresh says when the next one would show nothing new (the chart
    // flat at zero, every figure as before), so its timer may sleep; any
    // speed, or figures that change, keep it going.
    void speedRefreshSaysWhenIdle()
    {
        QTreeWidget list;
        list.setColumnCount(Rows::ColumnCount);
        auto* nzb = M::nzb("n", {M::file("f", 10)});
        nzb->bytesToDownload = 10 * 1048576ull;
        nzb->downloadedBytes = 1048576ull;
        std::unique_ptr<NzbFiles> owned(nzb);
        Rows::addNzbToDownloadList(&list, nzb);
        QTableWidget infos(5, 2);
        QStandardItemModel chart(30, 2);
        QList<quint64> history;
        quint64 speed = 0;
        DownloadSpeedRefresh::Targets t;
        t.list = &list;
        t.downloadInfos = &infos;
        t.chart = &chart;
        t.speedHistory = &history;
        t.totalSpeed = [&] { return speed; };
        t.nzbs = [&] { return QList<NzbFiles*>{nzb}; };
        DownloadSpeedRefresh refresh(t);

        // The first refresh shows its figures; the next shows the same.
        QVERIFY(refresh.refresh());
        QVERIFY(!refresh.refresh());
        QVERIFY(!refresh.refresh());

        // Bytes that arrive with no speed sample yet still change the figures.
        nzb->downloadedBytes += 1048576ull;
        QVERIFY(refresh.refresh());
        QVERIFY(!refresh.refresh());

        // One second of speed: the chart moves until the point has left it.
        speed = 1048576;
        QVERIFY(refresh.refresh());
        speed = 0;
        int moving = 0;
        while (refresh.refresh() && moving < 100)
            ++moving;
        QVERIFY2(moving >= 29 && moving <= 31, qPrintable(QString::number(moving)));
        QCOMPARE(infos.item(1, 1)->text(), DownloadProgress::speedText(0));

        // A selection changes the list's tip: shown at the next refresh.
        list.topLevelItem(0)->setSelected(true);
        QVERIFY(refresh.refresh());
        QVERIFY(!refresh.refresh());
    }

    // An NZB may state sizes of 19 digits: two of them hold more bytes than
    // one 64-bit counter, and the totals must not wrap to a small figure.
    void speedRefreshTotalsOfHugeNzbs()
    {
        QTreeWidget list;
        list.setColumnCount(Rows::ColumnCount);
        list.setSelectionMode(QAbstractItemView::ExtendedSelection);
        auto* first = M::nzb("first", {M::file("f", 1)});
        auto* second = M::nzb("second", {M::file("g", 1)});
        std::unique_ptr<NzbFiles> o1(first), o2(second);
        for (NzbFiles* nzb : {first, second}) {
            nzb->bytesToDownload = 9900000000000000000ull;
            nzb->downloadedBytes = 4950000000000000000ull;
            Rows::addNzbToDownloadList(&list, nzb);
        }
        QTableWidget infos(5, 2);
        QList<quint64> history;
        quint64 speed = ~quint64(0);  // no sum of speeds wraps either
        DownloadSpeedRefresh::Targets t;
        t.list = &list;
        t.downloadInfos = &infos;
        t.speedHistory = &history;
        t.totalSpeed = [&] { return speed; };
        t.nzbs = [&] { return QList<NzbFiles*>{first, second}; };
        DownloadSpeedRefresh refresh(t);
        for (int i = 0; i < 30; ++i)
            refresh.refresh();
        QCOMPARE(refresh.lastPercent(), 50);
        QCOMPARE(infos.item(2, 1)->text(), QStringLiteral("9.004e+06 TiB (50%)"));
        QCOMPARE(infos.item(3, 1)->text(), QStringLiteral("9.004e+06 TiB"));
        QCOMPARE(refresh.lastAverage(), ~quint64(0));
        Rows::rowOf(first)->setSelected(true);
        Rows::rowOf(second)->setSelected(true);
        refresh.refresh();
        QVERIFY2(list.toolTip().startsWith(QStringLiteral("9.004e+06 TiB (50%) / 9.004e+06 TiB - ")),
                 qPrintable(list.toolTip()));
    }

    void speedRefreshWithNothing()
    {
        QTreeWidget list;
        QTableWidget infos(5, 2);
        QWidget window;
        FakeTaskbar taskbar;
        QList<quint64> history;
        DownloadSpeedRefresh::Targets t;
        t.list = &list;
        t.downloadInfos = &infos;
        t.window = &window;
        t.taskbar = &taskbar;
        t.speedHistory = &history;
        t.windowTitleBase = QStringLiteral("base");
        t.totalSpeed = [] { return quint64(0); };
        t.nzbs = [] { return QList<NzbFiles*>{}; };
        DownloadSpeedRefresh refresh(t);
        refresh.refresh();
        QCOMPARE(refresh.lastPercent(), 0);
        QCOMPARE(infos.item(2, 1)->text(), QStringLiteral("0 KiB (0%)"));
        QCOMPARE(infos.item(4, 1)->text(), QString());
        QCOMPARE(taskbar.calls, QStringList{"clear"});
        QCOMPARE(window.windowTitle(), QStringLiteral("base"));
        QCOMPARE(history.size(), 30);
    }
};

QTEST_MAIN(TestDownloadListEvents)
#include "tst_downloadlistevents.moc"
