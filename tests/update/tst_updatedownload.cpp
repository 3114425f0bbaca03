/*
 * Runs the update downloader against a FakeHttpServer on this machine and checks which signals it
 * sends and what it leaves on disk. Most tests aim a ThreadGravelwickUpdate at an archive, call
 * run() to start it and wait for its end, then compare the collected Outcome and the folder's
 * entries. A download must end in one completed signal with the stored path or in one failure
 * message with nothing left in the folder. The tests for abort and for the held flush start the
 * download themselves, because they step in before it has ended.
 */
#include "update/ThreadGravelwickUpdate.h"
#include "update/UpdateVersion.h"

#include "FakeHttpServer.h"
#include "HeldSync.h"
#include "TestCertificates.h"

#include <QRandomGenerator>
#include <QtTest>

#include <memory>

namespace {
const int kWait = 10000;
const QString kArchive = QStringLiteral("Gravelwick.1.8.0.rar");
const QByteArray kArchivePath = "/_projects/gravelwick/clean/Gravelwick.1.8.0.rar";

// The fixed seed gives the same bytes on each run, so a failed comparison can be repeated.
// bounded(256) yields 0 to 255, so zero bytes and line ends occur in larger bodies and a text
// conversion on the way would show.
QByteArray randomBytes(int size)
{
    QByteArray data(size, '\0');
    QRandomGenerator generator(42);
    for (char& c : data)
        c = char(generator.bounded(256));
    return data;
}

// A file that cannot be opened reads as empty. A test with an empty archive therefore has to check
// entries() as well to know that the file exists.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Every entry of the folder, hidden ones included.
QStringList entries(const QString& folder)
{
    // Hidden entries matter because the part file starts with a dot and would otherwise go unseen.
    // Sorting by name gives the lists a fixed order to compare with.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

// What the downloader's signals carried during one run: failure messages, stored paths and
// progress in percent, in the order they were sent.
struct Outcome
{
    QStringList failures;
    QStringList completed;
    QList<int> progress;
};

// Points the downloader at the archive on server, saved into folder.
void aimAtArchive(ThreadGravelwickUpdate& downloader, const FakeHttpServer& server, const QString& folder)
{
    downloader.setUrl(QString::fromLatin1(server.baseUrl() + kArchivePath));
    downloader.setFileName(kArchive);
    downloader.setDestinationFolder(folder);
}

Outcome run(ThreadGravelwickUpdate& downloader)
{
    Outcome outcome;
    // The spies are connected before startDownload(), so a refusal reported from inside that call
    // is caught too.
    QSignalSpy failed(&downloader, &ThreadGravelwickUpdate::signalFailedToDownload);
    QSignalSpy completed(&downloader, &ThreadGravelwickUpdate::signalUpdateCompleted);
    QSignalSpy progress(&downloader, &ThreadGravelwickUpdate::signalUpdateDownloadProgress);
    downloader.startDownload();
    // A download that hangs gives only a warning here. The caller then finds both lists empty and
    // fails on its own comparison.
    if (!QTest::qWaitFor([&] { return failed.size() + completed.size() > 0; }, kWait))
        qWarning("the download did not end");
    QTest::qWait(50);  // nothing else may follow the end
    for (const QList<QVariant>& args : failed)
        outcome.failures << args.at(0).toString();
    for (const QList<QVariant>& args : completed)
        outcome.completed << args.at(0).toString();
    for (const QList<QVariant>& args : progress)
        outcome.progress << args.at(0).toInt();
    return outcome;
}
}  // namespace

class TestUpdateDownload : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void savedUnderTheGivenNameNotExecutable_data();
    void savedUnderTheGivenNameNotExecutable();
    void existingFileIsKept();
    void refusedBeforeAnyRequest_data();
    void refusedBeforeAnyRequest();
    void serverFailures_data();
    void serverFailures();
    void abortLeavesNothing();
    void untrustedCertificateFails();
    void oversizedArchiveFails_data();
    void oversizedArchiveFails();
    void storeWaitsOffTheWindowsThread_data();
    void storeWaitsOffTheWindowsThread();
    // Qt Test calls this after each test function and data row. A failed check returns from the
    // test early, and without this a held flush would stay held for the tests that follow.
    void cleanup() { HeldSync::instance().release(); }

private:
    QTemporaryDir certDir;
    TestCertificates certs;
    bool haveCerts = false;
};

void TestUpdateDownload::initTestCase()
{
    // The CA is trusted only if the files could be made. On failure haveCerts stays false and the
    // certificate test is skipped, while the tests over plain http still run.
    haveCerts = certs.generate(certDir.path()) && certs.trustCa();
}

void TestUpdateDownload::savedUnderTheGivenNameNotExecutable_data()
{
    QTest::addColumn<bool>("contentLength");
    QTest::addColumn<int>("size");
    // 700000 bytes with a known size must end at 100 percent. Without a size no percentage can be
    // worked out, so the next row does not ask for that.
    QTest::newRow("with size") << true << 700000;
    QTest::newRow("no size sent") << false << 300000;
    QTest::newRow("empty archive") << true << 0;
}

void TestUpdateDownload::savedUnderTheGivenNameNotExecutable()
{
    QFETCH(bool, contentLength);
    QFETCH(int, size);
    QTemporaryDir folder;
    const QByteArray body = randomBytes(size);
    FakeHttpServer server;
    QVERIFY(server.listen());
    FakeHttpServer::Response response = FakeHttpServer::answer(200, body);
    response.contentLength = contentLength;
    // The server's own idea of a name is never used.
    response.headers << qMakePair(QByteArray("Content-Disposition"),
                                  QByteArray("attachment; filename=\"run.sh\""))
                     << qMakePair(QByteArray("Content-Type"), QByteArray("application/x-sh"));
    server.setResponse(kArchivePath, response);

    ThreadGravelwickUpdate downloader;
    // The address is built by UpdateVersion here rather than by aimAtArchive(), so the request
    // path checked at the end also proves that archiveUrl() leads to kArchivePath.
    const QUrl base = UpdateVersion::serverBase(QString::fromLatin1(server.baseUrl()));
    downloader.setUrl(UpdateVersion::archiveUrl(base, kArchive).toString());
    downloader.setFileName(kArchive);
    downloader.setDestinationFolder(folder.path());
    const Outcome outcome = run(downloader);

    QCOMPARE(outcome.failures, QStringList());
    QCOMPARE(outcome.completed, QStringList({folder.path() + "/" + kArchive}));
    // One entry under the given name shows that neither the part file nor the server's run.sh was
    // left behind.
    QCOMPARE(entries(folder.path()), QStringList({kArchive}));
    QCOMPARE(readAll(folder.filePath(kArchive)), body);
    const QFileDevice::Permissions permissions = QFile::permissions(folder.filePath(kArchive));
    QVERIFY(!(permissions & (QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther)));
    for (int p : outcome.progress)
        QVERIFY(p >= 0 && p <= 100);
    // The last value is looked at only where progress must have been reported, since last() on an
    // empty list is not allowed.
    if (contentLength && size > 0)
        QCOMPARE(outcome.progress.last(), 100);
    QCOMPARE(server.requests(), QList<QByteArray>({kArchivePath}));
}

void TestUpdateDownload::existingFileIsKept()
{
    QTemporaryDir folder;
    {
        // The inner block closes the file, so its content is on disk before the download looks at
        // the folder.
        QFile mine(folder.filePath(kArchive));
        QVERIFY(mine.open(QIODevice::WriteOnly));
        QCOMPARE(mine.write("mine"), qint64(4));
    }
    FakeHttpServer server;
    QVERIFY(server.listen());
    server.setResponse(kArchivePath, FakeHttpServer::answer(200, "new archive"));
    ThreadGravelwickUpdate downloader;
    aimAtArchive(downloader, server, folder.path());
    const Outcome outcome = run(downloader);

    // The number is put behind the part before the first dot: Gravelwick.1.8.0.rar becomes
    // Gravelwick1.1.8.0.rar.
    const QString stored = folder.filePath(QStringLiteral("Gravelwick1.1.8.0.rar"));
    QCOMPARE(outcome.completed, QStringList({stored}));
    QCOMPARE(readAll(folder.filePath(kArchive)), QByteArray("mine"));
    QCOMPARE(readAll(stored), QByteArray("new archive"));
    // In the sorted list the dot comes before the digit 1, so the old file is first.
    QCOMPARE(entries(folder.path()), QStringList({kArchive, QStringLiteral("Gravelwick1.1.8.0.rar")}));
}

void TestUpdateDownload::refusedBeforeAnyRequest_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("folderGiven");
    QTest::addColumn<QString>("message");
    // %1 stands for the port of a running server, so a request sent despite the refusal would be
    // answered and recorded.
    const QString web = QStringLiteral("http://127.0.0.1:%1/a.rar");
    QTest::newRow("no url") << "" << kArchive << true << "Gravelwick+ automatic update : no URL to download.";
    QTest::newRow("no name") << web << "" << true
                             << "Gravelwick+ automatic update : no filename was entered.";
    QTest::newRow("no folder") << web << kArchive << false
                               << "Gravelwick+ automatic update : no destination directory was choosed.";
    // This address has no %1 and is passed on unchanged. The name and folder are good, so the
    // scheme is the sole reason to refuse it.
    QTest::newRow("file url")
            << "file:///etc/passwd" << kArchive << true
            << "Gravelwick+ automatic update : only http and https addresses are downloaded.";
    QTest::newRow("name with a path") << web << "../Gravelwick.1.8.0.rar" << true
                                      << "Gravelwick+ automatic update : the file name is not valid.";
    QTest::newRow("parent name") << web << ".." << true
                                 << "Gravelwick+ automatic update : the file name is not valid.";
    QTest::newRow("hidden name") << web << ".bashrc" << true
                                 << "Gravelwick+ automatic update : the file name is not valid.";
}

void TestUpdateDownload::refusedBeforeAnyRequest()
{
    QFETCH(QString, url);
    QFETCH(QString, name);
    QFETCH(bool, folderGiven);
    QFETCH(QString, message);
    QTemporaryDir parent;
    // The chosen folder lies inside another temporary one. A name such as ../Gravelwick.1.8.0.rar
    // would land in the parent, where the check of parent's entries would find it.
    const QString folder = parent.filePath("chosen");
    QVERIFY(QDir().mkdir(folder));
    FakeHttpServer server;
    QVERIFY(server.listen());

    ThreadGravelwickUpdate downloader;
    downloader.setUrl(url.contains("%1") ? url.arg(server.port()) : url);
    downloader.setFileName(name);
    downloader.setDestinationFolder(folderGiven ? folder : QString());
    const Outcome outcome = run(downloader);
    // One message and nothing else: the first thing wrong ends the attempt.
    QCOMPARE(outcome.failures, QStringList({message}));
    QVERIFY(outcome.completed.isEmpty());
    QVERIFY(server.requests().isEmpty());
    QCOMPARE(entries(parent.path()), QStringList({"chosen"}));
    QVERIFY(entries(folder).isEmpty());
}

void TestUpdateDownload::serverFailures_data()
{
    QTest::addColumn<FakeHttpServer::Response>("response");
    QTest::addColumn<QString>("message");
    // %1 takes the number of the QNetworkReply error, so a row fixes the kind of error as well as
    // the wording.
    const QString codeText = QStringLiteral(
            "Gravelwick+ automatic update : a problem occured while downloading (Code : %1). Please try to "
            "update later.");
    QTest::newRow("404") << FakeHttpServer::answer(404, "Not Found")
                         << codeText.arg(int(QNetworkReply::ContentNotFoundError));
    FakeHttpServer::Response closed;
    closed.mode = FakeHttpServer::Response::Close;
    QTest::newRow("closed connection") << closed << codeText.arg(int(QNetworkReply::RemoteHostClosedError));
    FakeHttpServer::Response toFile = FakeHttpServer::answer(302, "");
    toFile.headers << qMakePair(QByteArray("Location"), QByteArray("file:///etc/passwd"));
    // An empty message means that the exact text is left open and the test checks just its
    // beginning.
    QTest::newRow("redirect to a local file") << toFile << QString();
    FakeHttpServer::Response shortBody = FakeHttpServer::answer(200, "abc");
    shortBody.headers << qMakePair(QByteArray("Content-Length"), QByteArray("999"));
    // The server's own length header is switched off so that the false one stands alone: 999 bytes
    // announced, 3 sent.
    shortBody.contentLength = false;
    QTest::newRow("body shorter than announced") << shortBody << QString();
}

void TestUpdateDownload::serverFailures()
{
    QFETCH(FakeHttpServer::Response, response);
    QFETCH(QString, message);
    QTemporaryDir folder;
    FakeHttpServer server;
    QVERIFY(server.listen());
    server.setResponse(kArchivePath, response);
    ThreadGravelwickUpdate downloader;
    aimAtArchive(downloader, server, folder.path());
    const Outcome outcome = run(downloader);
    QCOMPARE(outcome.failures.size(), 1);
    if (!message.isEmpty())
        QCOMPARE(outcome.failures.first(), message);
    QVERIFY(outcome.failures.first().startsWith("Gravelwick+ automatic update : a problem occured"));
    QVERIFY(outcome.completed.isEmpty());
    QVERIFY2(entries(folder.path()).isEmpty(), qPrintable(entries(folder.path()).join(',')));
    // A redirect that was followed could have left a file named after its target.
    QVERIFY(!QFile::exists(folder.filePath("passwd")));
}

void TestUpdateDownload::abortLeavesNothing()
{
    QTemporaryDir folder;
    FakeHttpServer server;
    QVERIFY(server.listen());
    FakeHttpServer::Response stall = FakeHttpServer::answer(200, randomBytes(200000));
    stall.mode = FakeHttpServer::Response::Stall;
    // Of the 200000 bytes 50000 arrive and then nothing more, so the download is surely unfinished
    // when it is aborted.
    stall.stallAfter = 50000;
    server.setResponse(kArchivePath, stall);

    // Held by a pointer so that the test can destroy it in the middle of the download.
    auto downloader = std::make_unique<ThreadGravelwickUpdate>();
    aimAtArchive(*downloader, server, folder.path());
    QSignalSpy failed(downloader.get(), &ThreadGravelwickUpdate::signalFailedToDownload);
    downloader->startDownload();
    // The data reach the hidden part file as they arrive.
    auto partSize = [&] {
        // Gives -1 unless the folder holds exactly one entry, so the wait below also covers the
        // time before the part file exists and would notice a second file.
        const QStringList names = entries(folder.path());
        return names.size() == 1 ? QFileInfo(folder.filePath(names.first())).size() : qint64(-1);
    };
    QTRY_COMPARE_WITH_TIMEOUT(partSize(), qint64(50000), kWait);
    QVERIFY(entries(folder.path()).first().startsWith('.'));

    // The user's "Abort": the window deletes the downloader.
    downloader.reset();
    // Checked before the event loop runs again, so the destructor itself must have removed the
    // part file. The second check after the pause catches one that is written late.
    QVERIFY(entries(folder.path()).isEmpty());
    QTest::qWait(50);
    QVERIFY(entries(folder.path()).isEmpty());
    // An abort is no failure: whoever deletes the downloader already knows, so no message may be
    // sent. The spy keeps its own list and can be read after the downloader is gone.
    QVERIFY(failed.isEmpty());
}

void TestUpdateDownload::untrustedCertificateFails()
{
    if (!haveCerts)
        QSKIP(qPrintable(certs.errorText));
    QTemporaryDir folder;
    FakeHttpServer server;
    // Certificate and key are set before listen(), so the first connection already uses TLS.
    server.setTls(certs.untrustedCertFile, certs.untrustedKeyFile);
    QVERIFY(server.listen());
    server.setResponse(kArchivePath, FakeHttpServer::answer(200, "archive"));
    ThreadGravelwickUpdate downloader;
    aimAtArchive(downloader, server, folder.path());
    const Outcome outcome = run(downloader);
    QCOMPARE(outcome.failures.size(), 1);
    // A failed certificate check is worded with "(Error : ", unlike the "(Code : " text of the
    // other network errors.
    QVERIFY2(outcome.failures.first().contains("(Error : "), qPrintable(outcome.failures.first()));
    QVERIFY(outcome.completed.isEmpty());
    QVERIFY(entries(folder.path()).isEmpty());

    // The same server with a certificate the test CA signed for this host.
    FakeHttpServer good;
    // The counter-check: with a trusted certificate the same steps succeed, so the failure above
    // came from the certificate and not from TLS as such. The folder is still empty, hence the
    // name without a number.
    good.setTls(certs.serverCertFile, certs.serverKeyFile);
    QVERIFY(good.listen());
    good.setResponse(kArchivePath, FakeHttpServer::answer(200, "archive"));
    ThreadGravelwickUpdate again;
    aimAtArchive(again, good, folder.path());
    QCOMPARE(run(again).completed, QStringList({folder.path() + "/" + kArchive}));
}


void TestUpdateDownload::oversizedArchiveFails_data()
{
    QTest::addColumn<FakeHttpServer::Response>("response");
    FakeHttpServer::Response endless;
    endless.mode = FakeHttpServer::Response::Endless;
    endless.contentLength = false;
    // No length is announced here, so the limit can be noticed only by counting the data as they
    // arrive.
    QTest::newRow("endless body") << endless;
    QTest::newRow("body past the bound") << FakeHttpServer::answer(200, randomBytes(3 * 1024 * 1024));
    FakeHttpServer::Response announced = FakeHttpServer::answer(200, randomBytes(1024 * 1024));
    announced.mode = FakeHttpServer::Response::Stall;
    announced.stallAfter = 1000;
    // 1 MiB is announced but only 1000 bytes are sent, so the received data never reach the limit
    // of 512 KiB. The failure must come from the announced length, otherwise the download would
    // just hang.
    QTest::newRow("announced past the bound") << announced;
}

void TestUpdateDownload::oversizedArchiveFails()
{
    // A server that sends without end would fill the chosen disk.
    QFETCH(FakeHttpServer::Response, response);
    QTemporaryDir folder;
    FakeHttpServer server;
    QVERIFY(server.listen());
    server.setResponse(kArchivePath, response);
    ThreadGravelwickUpdate downloader;
    // A small limit lets the rows pass it quickly, without sending bodies of a real archive's
    // size.
    downloader.setMaximumSize(512 * 1024);
    aimAtArchive(downloader, server, folder.path());
    const Outcome outcome = run(downloader);
    QCOMPARE(outcome.failures.size(), 1);
    QVERIFY2(outcome.failures.first().contains("larger than"), qPrintable(outcome.failures.first()));
    QVERIFY(outcome.completed.isEmpty());
    QVERIFY2(entries(folder.path()).isEmpty(), qPrintable(entries(folder.path()).join(',')));
    // Shows that the connection was dropped and not read on. The bound leaves room for data
    // already buffered when the limit was noticed.
    QVERIFY(server.endlessBytes() < 64 * 1024 * 1024);
}

void TestUpdateDownload::storeWaitsOffTheWindowsThread_data()
{
    QTest::addColumn<bool>("cancelled");
    QTest::newRow("stored") << false;
    QTest::newRow("cancelled while it is flushed") << true;
}

// The archive's flush waits for a disk busy with downloads: the window's
// thread goes on meanwhile, and a cancel in that time leaves nothing.
void TestUpdateDownload::storeWaitsOffTheWindowsThread()
{
    QFETCH(bool, cancelled);
    QTemporaryDir folder;
    const QByteArray body = randomBytes(400000);
    FakeHttpServer server;
    QVERIFY(server.listen());
    server.setResponse(kArchivePath, FakeHttpServer::answer(200, body));
    ThreadGravelwickUpdate downloader;
    aimAtArchive(downloader, server, folder.path());
    QSignalSpy failed(&downloader, &ThreadGravelwickUpdate::signalFailedToDownload);
    QSignalSpy completed(&downloader, &ThreadGravelwickUpdate::signalUpdateCompleted);
    // The hold is set before the download starts, as the flush could otherwise be over before the
    // test gets to it. The slash at the end limits the path to what lies inside this folder.
    HeldSync::instance().hold(QFile::encodeName(folder.path() + QLatin1Char('/')));
    downloader.startDownload();
    // The wait runs this thread's event loop while the flush is held, which already shows that the
    // window would stay alive.
    QVERIFY(QTest::qWaitFor([] { return HeldSync::instance().waiting(); }, kWait));
    QVERIFY(!HeldSync::instance().heldOnGuiThread());
    // The end is not reported while the flush is held: completed means that the archive is safely
    // stored, not just received.
    QCOMPARE(failed.size() + completed.size(), 0);
    // The cancel has to come before release(), or the flush could finish first and the archive
    // would be stored.
    if (cancelled)
        downloader.cancel();
    HeldSync::instance().release();
    if (cancelled) {
        // The part file goes once the other thread has come back from the flush, so its removal is
        // waited for and not expected at once.
        QVERIFY(QTest::qWaitFor([&] { return entries(folder.path()).isEmpty(); }, kWait));
        // Time for a late signal or a late file to turn up. After a cancel neither end may be
        // reported.
        QTest::qWait(200);
        QCOMPARE(failed.size() + completed.size(), 0);
        QCOMPARE(entries(folder.path()), QStringList());
        return;
    }
    QVERIFY(QTest::qWaitFor([&] { return completed.size() > 0; }, kWait));
    QCOMPARE(failed.size(), 0);
    QCOMPARE(completed.first().at(0).toString(), folder.path() + "/" + kArchive);
    QCOMPARE(entries(folder.path()), QStringList({kArchive}));
    // The content is compared too, since the archive was written and flushed away from the thread
    // that received it.
    QCOMPARE(readAll(folder.filePath(kArchive)), body);
}

QTEST_GUILESS_MAIN(TestUpdateDownload)
#include "tst_updatedownload.moc"
