// The real program, started as a user starts it, with one of its folders on
// a small tmpfs that fills up during the job: a RAR set with PAR2 volumes is
// posted to the private INN and handed over on the command line. A full
// destination, working folder or cache pauses the job and keeps what was
// fetched (a clean-up that cannot place its files keeps its working folder,
// PAR2 files and queue record). Nothing truncated reaches the destination,
// and once the file system is given room a restart finishes the job with the
// payload byte for byte. The program folder's records on a full file system
// stay as they were.

#include "InnTestbed.h"
#include "ProgramRun.h"
#include "SmallFileSystem.h"
#include "TestFiles.h"
#include "TestFixtures.h"
#include "app/AppConfiguration.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class TestE2eFullDisk : public QObject
{
    Q_OBJECT
private:
    InnTestbed inn;
    QTemporaryDir root{QStringLiteral("/tmp/gw-e2e-fulldisk-XXXXXX")};
    ProgramRun run;
    QByteArray payload;
    QString nzbPath;    // the RAR set with PAR2 volumes
    QString plainPath;  // the payload posted as it is
    QString splitPath;  // the payload cut in three numbered pieces

    // Points the program's folders below folders/, the one named on disk.
    bool configure(const QString& folders)
    {
        AppConfiguration* config = AppConfiguration::getInstance();
        config->setCache(folders + QStringLiteral("/cache"));
        config->setDownload(folders + QStringLiteral("/download"));
        config->setDestination(folders + QStringLiteral("/destination"));
        for (const char* name : {"cache", "download", "destination"}) {
            if (!QDir().mkpath(folders + QLatin1Char('/') + QLatin1String(name)))
                return false;
        }
        return config->saveConfiguration();
    }

    // Files of a folder (hidden ones too) with their sizes.
    static QStringList listing(const QString& folder)
    {
        QStringList out;
        for (const QFileInfo& info :
             QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name)) {
            if (info.fileName() != QLatin1String(".filler"))
                out << QStringLiteral("%1 %2").arg(info.fileName()).arg(info.size());
        }
        return out;
    }

    // The log written since a point.
    QString logSince(int from) const { return run.log().mid(from); }

private slots:
    void initTestCase()
    {
        QVERIFY2(inn.load(), qPrintable(inn.errorText));
        QString error;
        QVERIFY2(run.prepare(root, &error), qPrintable(error));
        AppConfiguration* config = AppConfiguration::getInstance();
        config->setAutoDownloadNzb(true);
        config->setAutoServersStoppedWhenAppStarts(false);
        config->setAutoNotificationsEnabled(false);
        config->setAutoMiniDiskSpaceAvailable(1);
        QVERIFY(config->saveConfiguration());
        QVERIFY2(ProgramRun::addInnServer(inn.port, 4, &error), qPrintable(error));

        payload = TestFixtures::randomBytes(3000000, 4242);
        const QString set = root.filePath(QStringLiteral("set"));
        QVERIFY2(TestFixtures::makeRarParSet(set, root.filePath(QStringLiteral("src")),
                                             QStringLiteral("release"), payload, 40, 4, &error),
                 qPrintable(error));
        QStringList files;
        for (const QString& name : QDir(set).entryList(QDir::Files, QDir::Name))
            files << set + QLatin1Char('/') + name;
        nzbPath = root.filePath(QStringLiteral("release.nzb"));
        QVERIFY2(inn.post(files, nzbPath, 100000, 4), qPrintable(inn.errorText));
        const QString plainFile = root.filePath(QStringLiteral("plain/release.bin"));
        QVERIFY(TestFiles::writeFile(plainFile, payload));
        plainPath = root.filePath(QStringLiteral("plain.nzb"));
        QVERIFY2(inn.post({plainFile}, plainPath, 100000, 4), qPrintable(inn.errorText));
        QStringList pieces;
        for (int i = 0; i < 3; ++i) {
            pieces << root.filePath(
                    QStringLiteral("split/release.bin.%1").arg(i + 1, 3, 10, QLatin1Char('0')));
            QVERIFY(TestFiles::writeFile(pieces.last(), payload.mid(i * 1000000, 1000000)));
        }
        splitPath = root.filePath(QStringLiteral("split.nzb"));
        QVERIFY2(inn.post(pieces, splitPath, 100000, 4), qPrintable(inn.errorText));
    }

    void init()
    {
        // A case that failed may have left its NZB queued: each starts afresh.
        QVERIFY(QDir(run.dataDir() + QStringLiteral("/Nzb")).removeRecursively());
    }

    void cleanup() { run.stop(); }

    void folderFillsUp_data()
    {
        QTest::addColumn<QString>("full");  // the folder on the small file system
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("post");  // "plain", "rar" or "split"
        // The guard keeps its least minimum of 1 MiB, so every file system
        // but the cache's has more; none holds the whole payload. A RAR set
        // is extracted straight into the destination; a plain post's file is
        // moved there by the clean-up.
        QTest::newRow("destination") << "destination" << qint64(2 * 1024 * 1024) << "plain";
        // An extraction that finds the destination full pauses instead.
        QTest::newRow("destination, RAR set") << "destination" << qint64(2 * 1024 * 1024) << "rar";
        // The pieces are joined into the destination.
        QTest::newRow("destination, split file") << "destination" << qint64(2 * 1024 * 1024) << "split";
        QTest::newRow("working folder") << "download" << qint64(2 * 1024 * 1024) << "rar";
        // Less than the articles four connections fetch at once: a write
        // fails, or the guard pauses first.
        QTest::newRow("cache") << "cache" << qint64(150 * 1024) << "rar";
    }

    void folderFillsUp()
    {
        QFETCH(QString, full);
        QFETCH(qint64, size);
        QFETCH(QString, post);
        const bool plain = post == QLatin1String("plain");
        const QString title = post == QLatin1String("rar") ? QStringLiteral("release") : post;
        QTemporaryDir folders(root.filePath(QStringLiteral("folders-XXXXXX")));
        QVERIFY(configure(folders.path()));
        // The folder the program writes to is the small file system itself.
        const QString fullFolder = folders.path() + QLatin1Char('/') + full;
        SmallFileSystem disk(size, fullFolder);
        if (!disk.mounted())
            QSKIP(qPrintable(disk.skipReason()));
        const QString destination = folders.path() + QStringLiteral("/destination/") + title;
        const int logStart = run.log().size();

        QVERIFY(run.start({plain ? plainPath : post == QLatin1String("split") ? splitPath : nzbPath}));
        const QString done = QStringLiteral("NZB %1 has been successfully downloaded").arg(title);
        const QString errors = QStringLiteral("NZB %1 has been downloaded with error(s)").arg(title);
        // Paused by a write that found no room, or by the guard just before.
        QTRY_VERIFY2_WITH_TIMEOUT(logSince(logStart).contains(QStringLiteral("Downloads are paused")),
                                  qPrintable(logSince(logStart).right(3000)), 180000);
        if (full == QLatin1String("destination") && plain) {
            // The clean-up's move found the destination full: a pause that
            // names it and the error, not an end.
            const QString said =
                    QStringLiteral("Not enough space in %1 to place release.bin: No space left on "
                                   "device - Downloads are paused")
                            .arg(destination);
            QVERIFY2(logSince(logStart).contains(said), qPrintable(logSince(logStart).right(3000)));
            // The working folder keeps what was not placed, whole.
            const QStringList made = QDir(folders.path() + QStringLiteral("/download"))
                                             .entryList(QDir::Dirs | QDir::NoDotAndDotDot);
            QVERIFY2(made.size() == 1, qPrintable(logSince(logStart).right(3000)));
            const QString working = folders.path() + QStringLiteral("/download/") + made.first();
            QCOMPARE(TestFixtures::readFile(working + QStringLiteral("/release.bin")), payload);
        }
        if (post == QLatin1String("split")) {
            // The join found the destination full: paused, with the reason.
            const QString said = QStringLiteral("Unsplit: not enough space in %1 to write release.bin: No "
                                                "space left on device - Downloads are paused")
                                         .arg(destination);
            QVERIFY2(logSince(logStart).contains(said), qPrintable(logSince(logStart).right(3000)));
        }
        QTest::qWait(2000);
        QVERIFY(!logSince(logStart).contains(errors));
        QVERIFY2(!logSince(logStart).contains(done), qPrintable(logSince(logStart).right(3000)));
        QCOMPARE(run.records().size(), 1);
        // Nothing in the destination but whole files of the set.
        for (const QString& entry : listing(destination))
            QVERIFY2(entry == QStringLiteral("release.bin %1").arg(payload.size()), qPrintable(entry));

        QVERIFY(run.terminate(20000));
        QVERIFY2(logSince(logStart).contains(QStringLiteral("Closing: queue saved, 1 NZB")),
                 qPrintable(logSince(logStart).right(3000)));
        QCOMPARE(run.records().size(), 1);

        // Room again: a restart finishes the job from its queue record.
        QVERIFY(disk.grow(64 * 1024 * 1024));
        const int restartStart = run.log().size();
        QVERIFY(run.start({}));
        QTRY_VERIFY2_WITH_TIMEOUT(run.log().mid(restartStart).contains(done),
                                  qPrintable(run.log().mid(restartStart).right(3000)), 180000);
        QCOMPARE(TestFixtures::readFile(destination + QStringLiteral("/release.bin")), payload);
        QCOMPARE(listing(destination), QStringList{QStringLiteral("release.bin %1").arg(payload.size())});
        // The record goes once the outcome is logged, on the record writer.
        QTRY_VERIFY_WITH_TIMEOUT(run.records().isEmpty(), 30000);
        QVERIFY(run.terminate(20000));
    }

    // The program folder's records on a full file system: a start and a
    // close with no byte free leave the queue record and its backup as they
    // were; with room again the job finishes from them.
    void programFolderFull()
    {
        QTemporaryDir folders(root.filePath(QStringLiteral("folders-XXXXXX")));
        QVERIFY(configure(folders.path()));
        AppConfiguration* config = AppConfiguration::getInstance();
        config->setAutoServersStoppedWhenAppStarts(true);
        QVERIFY(config->saveConfiguration());
        const QString nzbFolder = run.dataDir() + QStringLiteral("/Nzb");
        QVERIFY(QDir().mkpath(nzbFolder));
        SmallFileSystem disk(1024 * 1024, nzbFolder);
        if (!disk.mounted())
            QSKIP(qPrintable(disk.skipReason()));
        const QString destination = folders.path() + QStringLiteral("/destination/plain");

        // Queued with the servers stopped, then closed: the record is written.
        QVERIFY(run.start({plainPath}));
        QTRY_VERIFY_WITH_TIMEOUT(run.records().size() == 1, 30000);
        QVERIFY(run.terminate(20000));
        QCOMPARE(run.records().size(), 1);
        const QString record = nzbFolder + QLatin1Char('/') + run.records().first();
        const QByteArray saved = TestFixtures::readFile(record);
        QVERIFY(!saved.isEmpty());
        QCOMPARE(TestFixtures::readFile(record + QStringLiteral(".rec")), saved);

        // Not a byte free: start and close.
        QVERIFY(disk.fill());
        const int fullStart = run.log().size();
        QVERIFY(run.start({}));
        QTRY_VERIFY2_WITH_TIMEOUT(
                logSince(fullStart).contains(QStringLiteral("Starting with the data folder")),
                qPrintable(logSince(fullStart).right(3000)), 30000);
        QVERIFY(run.terminate(20000));
        // The queue was loaded and its save tried on the full disk.
        QVERIFY2(logSince(fullStart).contains(QStringLiteral("Closing: queue saved, 1 NZB")) ||
                         logSince(fullStart).contains(
                                 QStringLiteral("Closing: the queue records were not all saved")),
                 qPrintable(logSince(fullStart).right(3000)));
        QCOMPARE(run.records(), QStringList{QFileInfo(record).fileName()});
        QCOMPARE(TestFixtures::readFile(record), saved);
        QCOMPARE(TestFixtures::readFile(record + QStringLiteral(".rec")), saved);

        // Room again, the servers started: the job finishes from its record.
        QVERIFY(disk.grow(16 * 1024 * 1024));
        config->setAutoServersStoppedWhenAppStarts(false);
        QVERIFY(config->saveConfiguration());
        const int restartStart = run.log().size();
        QVERIFY(run.start({}));
        QTRY_VERIFY2_WITH_TIMEOUT(
                run.log()
                        .mid(restartStart)
                        .contains(QStringLiteral("NZB plain has been successfully downloaded")),
                qPrintable(run.log().mid(restartStart).right(3000)), 180000);
        QCOMPARE(TestFixtures::readFile(destination + QStringLiteral("/release.bin")), payload);
        // The record goes once the outcome is logged, on the record writer.
        QTRY_VERIFY_WITH_TIMEOUT(run.records().isEmpty(), 30000);
        QVERIFY(run.terminate(20000));
    }
};

QTEST_GUILESS_MAIN(TestE2eFullDisk)
#include "tst_e2e_fulldisk.moc"
