// Files that loopback pages lead to: each header form names the file, an
// NZB goes to intake while its file is still there, other content goes to
// the save dialog and is copied where the user chose, a second download
// runs beside one still arriving without ending it, a failed reply is
// reported and offers nothing, and no temporary file stays behind. The
// temporary files are written and removed off the window's thread.
#include <QtTest>
#include <QtWidgets>

#include <QWebFrame>
#include <QWebPage>

#include <cerrno>
#include <cstring>

#include "FakeHttpServer.h"
#include "HeldSync.h"
#include "HeldUnlink.h"
#include "HeldWrite.h"
#include "ProgramFolder.h"
#include "SmallFileSystem.h"
#include "search/NetworkAccessManager.h"
#include "uicommon/MessageBoxSeam.h"
#include "web/ui/BrowserDownloads.h"
#include "web/ui/BrowserTabWidget.h"
#include "web/ui/FrameWebBrowser.h"
#include "web/ui/MyWebView.h"

namespace {
const int kWait = 10000;
const QByteArray kNzb = "<?xml version=\"1.0\" encoding=\"iso-8859-1\" ?>\n<nzb "
                        "xmlns=\"http://www.newzbin.com/DTD/2003/nzb\">"
                        "</nzb>\n";

FakeHttpServer::Response file(const QList<QPair<QByteArray, QByteArray>>& headers, const QByteArray& body)
{
    FakeHttpServer::Response r = FakeHttpServer::answer(200, body);
    r.headers = headers;
    return r;
}
}  // namespace

class TestBrowserDownloads : public QObject
{
    Q_OBJECT

    struct Intake
    {
        QString title;
        QByteArray content;  // read during the call, then deleted, as intake does
        bool front = false;
        bool silent = true;
    };

    QTemporaryDir root;
    FakeHttpServer server;
    std::unique_ptr<NetworkAccessManager> manager;
    QLabel label;
    QProgressBar progress;
    QList<Intake> intakes;
    QStringList boxes;
    QStringList proposed;
    QString saveTo;

    QString url(const QByteArray& path) const { return QString::fromLatin1(server.baseUrl() + path); }
    QString temporaryFolder() const { return root.filePath(QStringLiteral("tmp")); }

    // Tabs on the test's network manager whose unsupported content goes to downloads.
    void wireTabs(BrowserTabWidget& tabs, BrowserDownloads* downloads)
    {
        tabs.networkAccessManager = manager.get();
        connect(&tabs, &BrowserTabWidget::unsupportedContent, downloads,
                &BrowserDownloads::webBrowserUnsupportedContent);
    }

    std::unique_ptr<BrowserDownloads> makeDownloads()
    {
        std::unique_ptr<BrowserDownloads> downloads(new BrowserDownloads(
                nullptr, &label, &progress, manager.get(),
                [this](const QString& path, bool front, const QString& title, const QString&, bool silent) {
                    QFile f(path);
                    Intake taken;
                    taken.title = title;
                    taken.front = front;
                    taken.silent = silent;
                    if (f.open(QIODevice::ReadOnly))
                        taken.content = f.readAll();
                    // Intake owns the file it is given.
                    f.remove();
                    intakes << taken;
                }));
        downloads->setTemporaryFolder(temporaryFolder());
        return downloads;
    }

    QStringList leftovers() const { return QDir(temporaryFolder()).entryList(QDir::Files | QDir::Hidden); }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(root.isValid());
        QVERIFY(ProgramFolder::loadInstance(root.filePath(QStringLiteral("program"))));
        QVERIFY(server.listen());
        manager.reset(new NetworkAccessManager());
        MessageBoxSeam::setBoxHandler([this](QWidget*, MessageBoxSeam::Kind, const QString&,
                                             const QString& text) { boxes << text; });
        MessageBoxSeam::setSaveFileHandler(
                [this](QWidget*, const QString& title, const QString& start, const QString&) {
                    proposed << title + QLatin1Char('|') + start;
                    return saveTo;
                });
        MessageBoxSeam::setQuestionHandler([](QWidget*, const QString&, const QString&) { return false; });
    }

    void init()
    {
        intakes.clear();
        boxes.clear();
        proposed.clear();
        saveTo.clear();
    }

    void cleanup()
    {
        HeldSync::instance().release();
        HeldWrite::instance().release();
        HeldUnlink::instance().release();
    }

    void fromAPage_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("nzbTitle");   // empty: not an NZB
        QTest::addColumn<QString>("savedName");  // what the save dialog proposes
        QTest::newRow("quoted NZB") << QByteArray("Content-Disposition")
                                    << QByteArray("attachment; filename=\"My File.nzb\"") << "My File"
                                    << "";
        QTest::newRow("capital suffix")
                << QByteArray("Content-Disposition") << QByteArray("attachment; filename=a.NZB") << "a"
                << "";
        QTest::newRow("capital FileName")
                << QByteArray("Content-Disposition") << QByteArray("attachment; FileName=x.nzb") << "x"
                << "";
        QTest::newRow("size after the name") << QByteArray("Content-Disposition")
                                             << QByteArray("attachment; filename=x.zip; size=12") << ""
                                             << "x.zip";
        QTest::newRow("octet-stream")
                << QByteArray("Content-Type") << QByteArray("application/octet-stream") << ""
                << "tmp.exe";
        QTest::newRow("name leaving its folder") << QByteArray("Content-Disposition")
                                                 << QByteArray("attachment; filename=\"../../x.zip\"") << ""
                                                 << "....x.zip";
    }

    void fromAPage()
    {
        QFETCH(QByteArray, header);
        QFETCH(QByteArray, value);
        QFETCH(QString, nzbTitle);
        QFETCH(QString, savedName);
        QList<QPair<QByteArray, QByteArray>> headers{{header, value}};
        if (header != "Content-Type")
            headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/x-nzb")));
        server.setResponse("/get", file(headers, kNzb));
        saveTo = root.filePath(QStringLiteral("saved-") + QString::fromLatin1(QTest::currentDataTag()));
        QFile::remove(saveTo);

        std::unique_ptr<BrowserDownloads> downloads = makeDownloads();
        BrowserTabWidget tabs;
        wireTabs(tabs, downloads.get());
        FrameWebBrowser* frame = tabs.addBrowserTab(QString());
        QSignalSpy reached(&tabs, &BrowserTabWidget::unsupportedContent);
        frame->webView()->setUrl(QUrl(url("/get")));
        QVERIFY(reached.wait(kWait));
        QTRY_COMPARE_WITH_TIMEOUT(downloads->pendingCount(), 0, kWait);
        QVERIFY2(boxes.isEmpty(), qPrintable(boxes.join(QLatin1Char('\n'))));
        if (!nzbTitle.isEmpty()) {
            QCOMPARE(intakes.size(), 1);
            QCOMPARE(intakes.first().title, nzbTitle);
            QCOMPARE(intakes.first().content, kNzb);
            QVERIFY(intakes.first().front);
            QVERIFY(!intakes.first().silent);
            QVERIFY(proposed.isEmpty());
        } else {
            QVERIFY(intakes.isEmpty());
            QCOMPARE(proposed,
                     QStringList{QStringLiteral("Save file...|") + QDir::homePath() + "/" + savedName});
            QFile saved(saveTo);
            QVERIFY(saved.open(QIODevice::ReadOnly));
            QCOMPARE(saved.readAll(), kNzb);
        }
        QVERIFY(label.isHidden());
        QCOMPARE(leftovers(), QStringList());
    }

    void secondDownloadBesideOneStillArriving()
    {
        // The first download's site is cut off on its own: the other
        // server's port stays ours.
        FakeHttpServer cutOff;
        QVERIFY(cutOff.listen());
        FakeHttpServer::Response slow = file({{"Content-Disposition", "attachment; filename=slow.zip"},
                                              {"Content-Type", "application/zip"}},
                                             QByteArray(200000, 's'));
        slow.mode = FakeHttpServer::Response::Stall;
        slow.stallAfter = 1000;
        cutOff.setResponse("/slow", slow);
        server.setResponse("/second", file({{"Content-Disposition", "attachment; filename=second.nzb"},
                                            {"Content-Type", "application/x-nzb"}},
                                           kNzb));
        std::unique_ptr<BrowserDownloads> downloads = makeDownloads();
        BrowserTabWidget tabs;
        wireTabs(tabs, downloads.get());
        FrameWebBrowser* first = tabs.addBrowserTab(QString());
        FrameWebBrowser* second = tabs.addBrowserTab(QString());
        QSignalSpy reached(&tabs, &BrowserTabWidget::unsupportedContent);
        first->webView()->setUrl(QUrl(QString::fromLatin1(cutOff.baseUrl() + "/slow")));
        QVERIFY(reached.wait(kWait));
        QCOMPARE(downloads->pendingCount(), 1);
        QVERIFY(!label.isHidden());
        second->webView()->setUrl(QUrl(url("/second")));
        QTRY_COMPARE_WITH_TIMEOUT(intakes.size(), 1, kWait);
        QCOMPARE(intakes.first().title, QStringLiteral("second"));
        QCOMPARE(intakes.first().content, kNzb);
        // The first one goes on, its file kept (the second settles once its
        // file is let go, on the writer thread).
        QTRY_COMPARE_WITH_TIMEOUT(downloads->pendingCount(), 1, kWait);
        QVERIFY(boxes.isEmpty());
        QVERIFY(!label.isHidden());

        // Cut off: reported, nothing offered, its file gone.
        cutOff.close();
        QTRY_COMPARE_WITH_TIMEOUT(downloads->pendingCount(), 0, kWait);
        QCOMPARE(boxes.size(), 1);
        QVERIFY2(boxes.first().startsWith(QLatin1String("A problem occured while downloading content : ")),
                 qPrintable(boxes.first()));
        QVERIFY(proposed.isEmpty());
        QCOMPARE(leftovers(), QStringList());
        QVERIFY(label.isHidden());
    }

    // A site that closes the connection before the body its Content-Length
    // announced: Qt ends such a page's reply now as an error, now as if the
    // body were whole, as its threads meet. Each of many is reported, and
    // none is taken in or offered as a file.
    void bodyCutShortIsReported()
    {
        FakeHttpServer::Response cut = file({{"Content-Disposition", "attachment; filename=cut.nzb"},
                                             {"Content-Type", "application/x-nzb"},
                                             {"Content-Length", "200000"}},
                                            kNzb);
        cut.contentLength = false;
        server.setResponse("/files/cut.nzb", cut);
        saveTo = root.filePath(QStringLiteral("never-cut"));
        std::unique_ptr<BrowserDownloads> downloads = makeDownloads();
        BrowserTabWidget tabs;
        wireTabs(tabs, downloads.get());
        FrameWebBrowser* frame = tabs.addBrowserTab(QString());
        const QString told =
                QStringLiteral("A problem occured while downloading content : Network reply error: %1")
                        .arg(int(QNetworkReply::RemoteHostClosedError));
        const int tries = 100;
        for (int i = 0; i < tries; ++i) {
            const QUrl address(url("/files/cut.nzb?try=") + QString::number(i));
            QSignalSpy reached(&tabs, &BrowserTabWidget::unsupportedContent);
            frame->webView()->setUrl(address);
            QVERIFY(reached.wait(kWait));
            QTRY_COMPARE_WITH_TIMEOUT(downloads->pendingCount(), 0, kWait);
            QCOMPARE(boxes.size(), i + 1);
            QCOMPARE(boxes.last(), told);
        }
        QVERIFY(intakes.isEmpty());
        QVERIFY(proposed.isEmpty());
        QVERIFY(!QFile::exists(saveTo));
        QCOMPARE(leftovers(), QStringList());
    }

    void savedLinkIsFetchedAndSaved()
    {
        server.setResponse("/files/report.pdf", FakeHttpServer::answer(200, "PDF bytes"));
        std::unique_ptr<BrowserDownloads> downloads = makeDownloads();
        saveTo = root.filePath(QStringLiteral("report-copy.pdf"));
        downloads->webBrowserDownloadRequested(QNetworkRequest(QUrl(url("/files/report.pdf"))));
        QTRY_COMPARE_WITH_TIMEOUT(downloads->pendingCount(), 0, kWait);
        QCOMPARE(proposed, QStringList{QStringLiteral("Save file...|") + QDir::homePath() + "/report.pdf"});
        QFile saved(saveTo);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), QByteArray("PDF bytes"));
        QCOMPARE(leftovers(), QStringList());
    }

    void savedLinkOnlyFromTheWeb_data()
    {
        QTest::addColumn<QString>("link");  // %1: a file of this machine
        QTest::newRow("local file") << "file://%1";
        QTest::newRow("program resource") << "qrc:/images/add.png";
    }

    // A page's "save link" (or its script's) that names a file of this
    // machine or of the program is not fetched: only the web link beside
    // it is offered and saved.
    void savedLinkOnlyFromTheWeb()
    {
        QFETCH(QString, link);
        Q_INIT_RESOURCE(resources);
        const QString secret = root.filePath(QStringLiteral("secret.txt"));
        {
            QFile file(secret);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.write("local-secret") > 0);
        }
        server.setResponse("/files/web.txt", FakeHttpServer::answer(200, "web bytes"));
        std::unique_ptr<BrowserDownloads> downloads = makeDownloads();
        saveTo = root.filePath(QStringLiteral("saved-") +
                               QString::number(QDateTime::currentMSecsSinceEpoch()));
        downloads->webBrowserDownloadRequested(QNetworkRequest(QUrl(link.arg(secret))));
        downloads->webBrowserDownloadRequested(QNetworkRequest(QUrl(url("/files/web.txt"))));
        QTRY_COMPARE_WITH_TIMEOUT(downloads->pendingCount(), 0, kWait);
        QCOMPARE(proposed, QStringList{QStringLiteral("Save file...|") + QDir::homePath() + "/web.txt"});
        QFile saved(saveTo);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), QByteArray("web bytes"));
        QCOMPARE(leftovers(), QStringList());
    }

    // The chosen copy is written and synced off the GUI thread: a large file
    // or a disk slow to sync it does not freeze the window.
    void savedWithoutFreezingTheWindow()
    {
        server.setResponse("/files/big.iso", FakeHttpServer::answer(200, QByteArray(512 * 1024, 'i')));
        std::unique_ptr<BrowserDownloads> downloads = makeDownloads();
        const QString folder = root.filePath(QStringLiteral("held"));
        QVERIFY(QDir().mkpath(folder));
        saveTo = folder + QStringLiteral("/big.iso");
        HeldSync::instance().hold(QFile::encodeName(folder));
        HeldSyncTicks ticks(10);
        downloads->webBrowserDownloadRequested(QNetworkRequest(QUrl(url("/files/big.iso"))));
        QTRY_COMPARE_WITH_TIMEOUT(downloads->pendingCount(), 0, kWait);
        HeldSync::instance().release();
        QVERIFY(HeldSync::instance().heldCount() > 0);
        QVERIFY(!HeldSync::instance().heldOnGuiThread());
        QVERIFY2(ticks.count() >= 10, qPrintable(QString::number(ticks.count())));
        QFile saved(saveTo);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), QByteArray(512 * 1024, 'i'));
        QVERIFY(boxes.isEmpty());
    }

    void failedReplyOffersNothing()
    {
        server.setResponse("/gone.zip", FakeHttpServer::answer(404, "Not here"));
        std::unique_ptr<BrowserDownloads> downloads = makeDownloads();
        saveTo = root.filePath(QStringLiteral("never"));
        downloads->webBrowserDownloadRequested(QNetworkRequest(QUrl(url("/gone.zip"))));
        QTRY_COMPARE_WITH_TIMEOUT(downloads->pendingCount(), 0, kWait);
        QCOMPARE(boxes.size(), 1);
        QVERIFY2(boxes.first().startsWith(QLatin1String("A problem occured while downloading content : ")),
                 qPrintable(boxes.first()));
        QVERIFY(proposed.isEmpty());
        QVERIFY(!QFile::exists(saveTo));
        QCOMPARE(leftovers(), QStringList());
    }

    // The temporary folder's disk fills up while a file arrives: the box
    // gives the disk's reason (not the stopped transfer's code), nothing is
    // offered or taken in, and no partial file stays.
    void fullTemporaryDiskIsTold_data()
    {
        QTest::addColumn<bool>("fromAPage");
        QTest::newRow("saved link") << false;
        QTest::newRow("page content") << true;
    }

    void fullTemporaryDiskIsTold()
    {
        QFETCH(bool, fromAPage);
        SmallFileSystem small(256 * 1024);
        if (!small.mounted())
            QSKIP(qPrintable(small.skipReason()));
        server.setResponse("/files/large.nzb",
                           file({{"Content-Disposition", "attachment; filename=large.nzb"},
                                 {"Content-Type", "application/x-nzb"}},
                                QByteArray(4 * 1024 * 1024, 'n')));
        saveTo = root.filePath(QStringLiteral("never-full"));
        std::unique_ptr<BrowserDownloads> downloads = makeDownloads();
        downloads->setTemporaryFolder(small.path());
        BrowserTabWidget tabs;
        wireTabs(tabs, downloads.get());
        if (fromAPage) {
            FrameWebBrowser* frame = tabs.addBrowserTab(QString());
            QSignalSpy reached(&tabs, &BrowserTabWidget::unsupportedContent);
            frame->webView()->setUrl(QUrl(url("/files/large.nzb")));
            QVERIFY(reached.wait(kWait));
        } else {
            downloads->webBrowserDownloadRequested(QNetworkRequest(QUrl(url("/files/large.nzb"))));
        }
        QTRY_COMPARE_WITH_TIMEOUT(downloads->pendingCount(), 0, kWait);
        QCOMPARE(boxes, QStringList{QStringLiteral("A problem occured while downloading content : %1")
                                            .arg(QString::fromLocal8Bit(strerror(ENOSPC)))});
        QVERIFY(intakes.isEmpty());
        QVERIFY(proposed.isEmpty());
        QVERIFY(!QFile::exists(saveTo));
        QCOMPARE(QDir(small.path()).entryList(QDir::Files | QDir::Hidden), QStringList());
        QVERIFY(label.isHidden());
    }

    // The temporary file's writes wait on a disk busy with other data: the
    // window goes on meanwhile, nothing is told before the file is written
    // and closed, and each end is the one an idle disk gives, the file
    // removed off the window's thread too.
    void heldWriteLeavesTheWindowRunning_data()
    {
        QTest::addColumn<QString>("end");
        QTest::newRow("NZB taken in") << "nzb";
        QTest::newRow("file saved") << "save";
        QTest::newRow("transfer stopped") << "abort";
        QTest::newRow("window closed") << "close";
    }

    void heldWriteLeavesTheWindowRunning()
    {
        QFETCH(QString, end);
        const bool whole = end == QLatin1String("nzb") || end == QLatin1String("save");
        const QByteArray body(200000, 'h');
        const QByteArray name = end == QLatin1String("nzb") ? "held.nzb" : "held.zip";
        FakeHttpServer::Response answer = file({{"Content-Disposition", "attachment; filename=" + name},
                                                {"Content-Type", "application/octet-stream"}},
                                               body);
        // Data that keeps coming until the transfer is stopped, within a
        // bound that keeps what waits for the disk small.
        if (!whole) {
            answer.mode = FakeHttpServer::Response::Endless;
            answer.contentLength = false;
        }
        const QByteArray path = "/held/" + end.toLatin1();
        server.setResponse(path, answer);
        const QString folder = root.filePath(QStringLiteral("held-") + end);
        saveTo = root.filePath(QStringLiteral("copy-") + end);
        std::unique_ptr<BrowserDownloads> downloads = makeDownloads();
        downloads->setTemporaryFolder(folder);
        downloads->setMaxBytes(32 * 1024 * 1024);
        BrowserTabWidget tabs;
        wireTabs(tabs, downloads.get());
        FrameWebBrowser* frame = tabs.addBrowserTab(QString());
        QSignalSpy reached(&tabs, &BrowserTabWidget::unsupportedContent);
        HeldWrite::instance().hold(QFile::encodeName(folder));
        HeldWriteTicks ticks;
        // Only a saved file is removed by name: intake removes the NZB it
        // took, and a file that never got its name goes with its handle.
        const bool removedHere = end == QLatin1String("save");
        if (removedHere)
            HeldUnlink::instance().hold(QFile::encodeName(folder));
        HeldUnlinkTicks removalTicks(10);
        frame->webView()->setUrl(QUrl(url(path)));
        QVERIFY(reached.wait(kWait));
        const QPointer<QNetworkReply> reply = qvariant_cast<QNetworkReply*>(reached.first().first());
        QTRY_VERIFY_WITH_TIMEOUT(ticks.count() >= 10, kWait);
        QVERIFY(HeldWrite::instance().waiting());
        QVERIFY(!HeldWrite::instance().heldOnGuiThread());

        if (whole)
            QTRY_VERIFY_WITH_TIMEOUT(!reply || reply->isFinished(), kWait);
        else if (end == QLatin1String("abort")) {
            if (reply)  // else the bound stopped it first
                reply->abort();
        } else
            downloads.reset();
        QVERIFY(HeldWrite::instance().waiting());
        QVERIFY(boxes.isEmpty());
        QVERIFY(intakes.isEmpty());
        QVERIFY(proposed.isEmpty());
        if (downloads) {
            QCOMPARE(downloads->pendingCount(), 1);
            QVERIFY(!label.isHidden());
        }

        HeldWrite::instance().release();
        const auto left = [&folder] { return QDir(folder).entryList(QDir::Files | QDir::Hidden); };
        if (downloads)
            QTRY_COMPARE_WITH_TIMEOUT(downloads->pendingCount(), 0, kWait);
        QTRY_COMPARE_WITH_TIMEOUT(left(), QStringList(), kWait);
        if (removedHere) {
            QVERIFY(HeldUnlink::instance().heldCount() > 0);
            QVERIFY(!HeldUnlink::instance().heldOnGuiThread());
        }
        if (downloads)
            QVERIFY(label.isHidden());
        if (end == QLatin1String("nzb")) {
            QCOMPARE(intakes.size(), 1);
            QCOMPARE(intakes.first().title, QStringLiteral("held"));
            QCOMPARE(intakes.first().content, body);
            QVERIFY(proposed.isEmpty());
            QVERIFY(boxes.isEmpty());
        } else if (end == QLatin1String("save")) {
            QCOMPARE(proposed, QStringList{QStringLiteral("Save file...|") + QDir::homePath() + "/held.zip"});
            QFile saved(saveTo);
            QVERIFY(saved.open(QIODevice::ReadOnly));
            QCOMPARE(saved.readAll(), body);
            QVERIFY(boxes.isEmpty());
        } else {
            QVERIFY(intakes.isEmpty());
            QVERIFY(proposed.isEmpty());
            QCOMPARE(boxes.size(), end == QLatin1String("abort") ? 1 : 0);
            if (!boxes.isEmpty())
                QVERIFY2(boxes.first().startsWith(
                                 QLatin1String("A problem occured while downloading content : ")),
                         qPrintable(boxes.first()));
        }
    }

    // A disk slower than the network: while the temporary file's writes
    // wait, what the download holds in memory stays within a bound (the
    // rest stays with the sender); once the disk goes on, the file comes
    // whole and is told as any other.
    void slowDiskHoldsTheSenderBack_data()
    {
        QTest::addColumn<bool>("fromAPage");
        // Beyond the bound and one reply buffer either side of it: a page's
        // reply takes in data unbounded until it is handed over and its
        // bound reaches the network thread, a few MiB on loopback.
        QTest::addColumn<qint64>("slack");
        QTest::addColumn<bool>("cancelled");  // the transfer stopped while held back
        QTest::newRow("page content") << true << qint64(8 * 1024 * 1024) << false;
        QTest::newRow("saved link") << false << qint64(0) << false;
        QTest::newRow("cancelled while held back") << false << qint64(0) << true;
    }

    void slowDiskHoldsTheSenderBack()
    {
        QFETCH(bool, fromAPage);
        QFETCH(qint64, slack);
        QFETCH(bool, cancelled);
        // Several times the bound, in a pattern that shows a misplaced piece.
        QByteArray body(48 * 1024 * 1024, Qt::Uninitialized);
        for (int i = 0; i < body.size(); ++i)
            body[i] = char((i ^ (i >> 13)) & 0xff);
        const QByteArray path = fromAPage ? "/files/slow-disk-page" : "/files/slow-disk.zip";
        server.setResponse(path, file({{"Content-Disposition", "attachment; filename=slow-disk.nzb"},
                                       {"Content-Type", "application/x-nzb"}},
                                      body));
        const QString folder = root.filePath(QStringLiteral("slow-disk"));
        saveTo = root.filePath(QStringLiteral("slow-disk-copy.zip"));
        std::unique_ptr<BrowserDownloads> downloads = makeDownloads();
        downloads->setTemporaryFolder(folder);
        BrowserTabWidget tabs;
        wireTabs(tabs, downloads.get());
        HeldWrite::instance().hold(QFile::encodeName(folder));

        QPointer<QNetworkReply> reply;
        if (fromAPage) {
            FrameWebBrowser* frame = tabs.addBrowserTab(QString());
            QSignalSpy reached(&tabs, &BrowserTabWidget::unsupportedContent);
            frame->webView()->setUrl(QUrl(url(path)));
            QVERIFY(reached.wait(kWait));
            reply = qvariant_cast<QNetworkReply*>(reached.first().first());
        } else {
            downloads->webBrowserDownloadRequested(QNetworkRequest(QUrl(url(path))));
            for (QNetworkReply* r : manager->findChildren<QNetworkReply*>())
                if (r->url() == QUrl(url(path)) && !r->isFinished())
                    reply = r;
        }
        QVERIFY(reply);
        // What sits in memory: handed to the writer, or in the reply.
        qint64 peak = 0;
        const auto measure = [&] {
            peak = qMax(peak, downloads->waitingBytes() + (reply ? reply->bytesAvailable() : 0));
        };
        connect(reply, &QNetworkReply::readyRead, this, measure);
        connect(reply, &QNetworkReply::downloadProgress, this, measure);
        const qint64 bound =
                BrowserDownloads::kMaxWaitingBytes + 2 * BrowserDownloads::kReadBufferBytes + slack;

        // Held back: the writer waits and more than the bound waits for it.
        QTRY_VERIFY_WITH_TIMEOUT(!reply || reply->isFinished() ||
                                         (HeldWrite::instance().waiting() &&
                                          downloads->waitingBytes() > BrowserDownloads::kMaxWaitingBytes),
                                 kWait);
        // A sender not held back delivers the whole body well within this
        // on loopback: it is given the time to, and must not have.
        QTest::qWaitFor([&] { return !reply || reply->isFinished() || peak > bound; }, 1000);
        measure();
        QVERIFY2(peak <= bound, qPrintable(QStringLiteral("%1 bytes in memory").arg(peak)));
        QVERIFY(reply && !reply->isFinished());
        QCOMPARE(downloads->pendingCount(), 1);
        QVERIFY(boxes.isEmpty());
        QVERIFY(intakes.isEmpty());
        QVERIFY(proposed.isEmpty());

        if (cancelled)
            reply->abort();
        HeldWrite::instance().release();
        QTRY_COMPARE_WITH_TIMEOUT(downloads->pendingCount(), 0, kWait);
        QVERIFY2(peak <= bound, qPrintable(QStringLiteral("%1 bytes in memory").arg(peak)));
        QCOMPARE(downloads->waitingBytes(), qint64(0));
        if (cancelled) {
            QCOMPARE(boxes.size(), 1);
            QVERIFY2(
                    boxes.first().startsWith(QLatin1String("A problem occured while downloading content : ")),
                    qPrintable(boxes.first()));
            QVERIFY(intakes.isEmpty());
            QVERIFY(proposed.isEmpty());
            QVERIFY(!QFile::exists(saveTo));
        } else if (fromAPage) {
            QVERIFY2(boxes.isEmpty(), qPrintable(boxes.join(QLatin1Char('\n'))));
            QCOMPARE(intakes.size(), 1);
            QCOMPARE(intakes.first().title, QStringLiteral("slow-disk"));
            QVERIFY(intakes.first().content == body);
            QVERIFY(proposed.isEmpty());
        } else {
            QVERIFY2(boxes.isEmpty(), qPrintable(boxes.join(QLatin1Char('\n'))));
            QVERIFY(intakes.isEmpty());
            QCOMPARE(proposed,
                     QStringList{QStringLiteral("Save file...|") + QDir::homePath() + "/slow-disk.zip"});
            QFile saved(saveTo);
            QVERIFY(saved.open(QIODevice::ReadOnly));
            const bool same = saved.readAll() == body;
            saved.remove();
            QVERIFY(same);
        }
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList());
        QVERIFY(label.isHidden());
    }

    void existingFileIsNotReplacedUnasked()
    {
        server.setResponse("/files/new.txt", FakeHttpServer::answer(200, "new"));
        saveTo = root.filePath(QStringLiteral("mine.txt"));
        {
            QFile mine(saveTo);
            QVERIFY(mine.open(QIODevice::WriteOnly));
            QCOMPARE(mine.write("mine"), qint64(4));
        }
        std::unique_ptr<BrowserDownloads> downloads = makeDownloads();
        downloads->webBrowserDownloadRequested(QNetworkRequest(QUrl(url("/files/new.txt"))));
        QTRY_COMPARE_WITH_TIMEOUT(downloads->pendingCount(), 0, kWait);
        QFile mine(saveTo);
        QVERIFY(mine.open(QIODevice::ReadOnly));
        QCOMPARE(mine.readAll(), QByteArray("mine"));  // the question was answered No
    }
};

QTEST_MAIN(TestBrowserDownloads)
#include "tst_browserdownloads.moc"
