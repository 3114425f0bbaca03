// The real program as a user drives it from the command line: a RAR set
// with PAR2 recovery volumes is posted to the private INN, two of its
// articles are cancelled, and the NZB is handed to the program on its
// command line. The program downloads, fetches recovery volumes, repairs,
// extracts and cleans up into the destination; the payload must come out
// byte for byte, the queue record must be gone and the history entry must
// load back.

#include "InnTestbed.h"
#include "ProgramRun.h"
#include "TestFiles.h"
#include "TestFixtures.h"
#include "app/AppConfiguration.h"
#include "engine/NzbFile.h"
#include "engine/NzbFiles.h"
#include "engine/NzbParser.h"
#include "engine/NzbSegment.h"
#include "postprocess/RarEarlyExtractor.h"

#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

class TestE2eProgram : public QObject
{
    Q_OBJECT
private:
    InnTestbed inn;
    QTemporaryDir root{QStringLiteral("/tmp/gw-e2e-program-XXXXXX")};
    ProgramRun run;

    // The message ids of the NZB's files whose name ends with suffix.
    static QStringList messageIds(const QString& nzbPath, const QString& suffix)
    {
        QFile f(nzbPath);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        const QByteArray xml = f.readAll();
        QStringList ids;
        const QRegularExpression file(QStringLiteral("<file [^>]*subject=\"([^\"]*)\"(.*?)</file>"),
                                      QRegularExpression::DotMatchesEverythingOption);
        const QRegularExpression segment(QStringLiteral("<segment [^>]*>([^<]+)</segment>"));
        auto files = file.globalMatch(QString::fromUtf8(xml));
        while (files.hasNext()) {
            const auto m = files.next();
            if (!m.captured(1).contains(suffix + QStringLiteral("&quot;")))
                continue;
            auto segments = segment.globalMatch(m.captured(2));
            while (segments.hasNext())
                ids << segments.next().captured(1);
        }
        return ids;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(inn.load(), qPrintable(inn.errorText));
        QString error;
        QVERIFY2(run.prepare(root, &error), qPrintable(error));

        // The configuration and one server on the private INN, written by the
        // program's own stores: NZBs are added without the dialog and kept
        // in the history.
        AppConfiguration* config = AppConfiguration::getInstance();
        config->setAutoDownloadNzb(true);
        config->setAutoSaveHistoNzb(true);
        config->setAutoServersStoppedWhenAppStarts(false);
        QVERIFY(config->saveConfiguration());
        QVERIFY2(ProgramRun::addInnServer(inn.port, 4, &error), qPrintable(error));
    }

    void cleanupTestCase() { run.stop(); }

    void commandLineNzbEndsInDestination()
    {
        QString error;
        const QByteArray payload = TestFixtures::randomBytes(1200000, 2718);
        const QString set = root.filePath(QStringLiteral("set"));
        QVERIFY2(TestFixtures::makeRarParSet(set, root.filePath(QStringLiteral("src")),
                                             QStringLiteral("release"), payload, 40, 4, &error),
                 qPrintable(error));
        QStringList files;
        for (const QString& name : QDir(set).entryList(QDir::Files, QDir::Name))
            files << set + QLatin1Char('/') + name;
        const QString nzbPath = root.filePath(QStringLiteral("release.nzb"));
        QVERIFY2(inn.post(files, nzbPath, 100000, 4), qPrintable(inn.errorText));

        // Two data articles are lost: the repair needs recovery volumes.
        const QStringList data = messageIds(nzbPath, QStringLiteral(".rar"));
        QVERIFY2(data.size() > 8, qPrintable(data.join(' ')));
        for (const QString& id : {data.at(3), data.at(data.size() - 4)}) {
            QString output;
            QVERIFY2(inn.cancel(id, &output), qPrintable(output));
        }

        QVERIFY(run.start({nzbPath}));
        const QString destination = run.dataDir() + QStringLiteral("/Destination/release");
        const QString done = QStringLiteral("NZB release has been successfully downloaded in ");
        QTRY_VERIFY2_WITH_TIMEOUT(run.log().contains(done), qPrintable(run.log().right(3000)), 180000);
        QVERIFY2(run.log().contains(done + QDir::toNativeSeparators(destination)),
                 qPrintable(run.log().right(3000)));

        // Byte for byte, and nothing of the set left beside it.
        QCOMPARE(TestFixtures::readFile(destination + QStringLiteral("/release.bin")), payload);
        QCOMPARE(QDir(destination).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("release.bin")});
        // The record goes once the outcome is logged, on the record writer.
        QTRY_VERIFY_WITH_TIMEOUT(run.records().isEmpty(), 30000);

        // The history entry is the NZB as it was handed over.
        const QStringList entries = QDir(run.dataDir() + QStringLiteral("/HISTO_NZB"))
                                            .entryList({QStringLiteral("release.*.gwz")}, QDir::Files);
        QCOMPARE(entries.size(), 1);
        QFile entry(run.dataDir() + QStringLiteral("/HISTO_NZB/") + entries.first());
        QVERIFY(entry.open(QIODevice::ReadOnly));
        QFile nzbFile(nzbPath);
        QVERIFY(nzbFile.open(QIODevice::ReadOnly | QIODevice::Text));
        QCOMPARE(qUncompress(entry.readAll()), nzbFile.readAll());

        // A clean close saves an empty queue.
        QVERIFY(run.terminate(10000));
        QVERIFY2(run.log().contains(QStringLiteral("Closing: queue saved, 0 NZB")),
                 qPrintable(run.log().right(3000)));
        QVERIFY(run.records().isEmpty());
    }

    // A post that arrives whole: PAR2 is settled by what was checked while
    // downloading, and the set extracted while it arrived is what lands in
    // the destination, without the par2 program or a second extraction.
    void cleanPostTakesWhatWasDoneWhileDownloading()
    {
        QString error;
        const QByteArray payload = TestFixtures::randomBytes(1500000, 3141);
        const QString set = root.filePath(QStringLiteral("cleanset"));
        QVERIFY2(TestFixtures::makeRarParSet(set, root.filePath(QStringLiteral("cleansrc")),
                                             QStringLiteral("clean"), payload, 40, 4, &error),
                 qPrintable(error));
        QStringList files;
        for (const QString& name : QDir(set).entryList(QDir::Files, QDir::Name))
            files << set + QLatin1Char('/') + name;
        const QString nzbPath = root.filePath(QStringLiteral("clean.nzb"));
        QVERIFY2(inn.post(files, nzbPath, 100000, 4), qPrintable(inn.errorText));

        QVERIFY(run.start({nzbPath}));
        const QString destination = run.dataDir() + QStringLiteral("/Destination/clean");
        const QString done = QStringLiteral("NZB clean has been successfully downloaded in ");
        QTRY_VERIFY2_WITH_TIMEOUT(run.log().contains(done), qPrintable(run.log().right(3000)), 180000);
        QCOMPARE(TestFixtures::readFile(destination + QStringLiteral("/clean.bin")), payload);
        QCOMPARE(QDir(destination).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("clean.bin")});

        const QString log = run.log();
        const QRegularExpression verified(QStringLiteral("PAR2: every file of \\S*clean\\.par2\\S* verified "
                                                         "while downloading"));
        const QRegularExpression early(QStringLiteral("Extraction: \\S*clean\\.part0*1\\.rar\\S* was "
                                                      "extracted while downloading"));
        // What the run of this post said about its stages.
        QStringList said;
        for (const QString& line : log.split(QLatin1Char('\n'))) {
            if (line.contains(QLatin1String("clean")) && !line.contains(QLatin1String("decoded")))
                said << line;
        }
        const QString stages = said.join(QLatin1Char('\n'));
        QVERIFY2(verified.match(log).hasMatch(), qPrintable(stages));
        QVERIFY2(early.match(log).hasMatch(), qPrintable(stages));
        QVERIFY2(!log.contains(QStringLiteral("the par2 program takes over")), qPrintable(stages));
        // Nothing early is left inside the working folder or the destination.
        QDirIterator it(run.dataDir(), {QLatin1String(RarEarlyExtractor::kFolderPrefix) + QLatin1Char('*')},
                        QDir::Dirs | QDir::Hidden, QDirIterator::Subdirectories);
        QVERIFY2(!it.hasNext(), qPrintable(it.hasNext() ? it.next() : QString()));

        QVERIFY(run.terminate(10000));
        QVERIFY(run.records().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestE2eProgram)
#include "tst_e2e_program.moc"
