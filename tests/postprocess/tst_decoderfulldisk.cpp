// The file decoder when the working folder is full: the file is not called
// decoded, no segment is marked damaged, the raw articles stay, nothing
// truncated is left under the file's name, and the decoder says once where
// it lacked room. Decoded again with room, the file comes out whole.
#include <QtTest>

#include "SettledTempDir.h"
#include "SmallFileSystem.h"
#include "TestFixtures.h"
#include "YencEncoder.h"
#include "app/AppConfiguration.h"
#include "engine/NntpSegmentDecoder.h"
#include "engine/NzbFile.h"
#include "engine/NzbFiles.h"
#include "engine/NzbSegment.h"
#include "postprocess/ThreadFileDecoder.h"

// One data-driven test decodes the same file twice with one decoder, first without room and then
// with it. The second pass shows that the failure left behind all that a retry needs.
class TestDecoderFullDisk : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY(programDir.isValid());
        qputenv("GRAVELWICK_PROGRAM_DIR", programDir.path().toUtf8());
        AppConfiguration::getInstance()->setAutoRarPasswordDetect(false);
        AppConfiguration::getInstance()->setAutoVideoPreview(false);
    }

    void fullWorkingFolderKeepsTheFile_data()
    {
        // With three parts, the first row makes 360 KiB for a disk of 256 KiB. The second makes
        // 6000 bytes, which would fit if the disk were not filled beforehand.
        QTest::addColumn<int>("partSize");
        QTest::addColumn<qint64>("diskSize");
        QTest::addColumn<bool>("fillFirst");
        // Parts larger than the room left: a write fails half-way.
        QTest::newRow("file larger than the disk") << 120 * 1024 << qint64(256 * 1024) << false;
        // Small parts sit in the write buffer: only the last flush fails.
        QTest::newRow("small file, disk full to the byte") << 2000 << qint64(256 * 1024) << true;
    }

    void fullWorkingFolderKeepsTheFile()
    {
        QFETCH(int, partSize);
        QFETCH(qint64, diskSize);
        QFETCH(bool, fillFirst);
        SmallFileSystem disk(diskSize);
        // Where the small file system cannot be mounted, the test is skipped with the reason,
        // since nothing about the decoder has been learned.
        if (!disk.mounted())
            QSKIP(qPrintable(disk.skipReason()));
        SettledTempDir cache;
        // The raw articles lie outside the small disk, so they can be written and read while the
        // output alone lacks room.
        const QString raw = cache.path() + "/1-0";
        QVERIFY(QDir().mkpath(raw));
        const QString work = disk.filePath("N");
        QVERIFY(QDir().mkpath(work));

        const int parts = 3;
        const QByteArray bytes = TestFixtures::randomBytes(parts * partSize, 7);
        NzbFiles nzb;
        nzb.tempFolder = work;
        auto* file = new NzbFile();
        file->setSubject("post \"f.bin\" yEnc");
        file->totalSize = quint64(bytes.size());
        for (int i = 0; i < parts; ++i) {
            auto* s = new NzbSegment();
            s->setNumber(QString::number(i + 1));
            s->setTempFolder(raw);
            s->setTempFilePath(raw + QStringLiteral("/%1.tmp").arg(i + 1));
            // The begin and end of a part are counted from 1 and both included: with parts of 2000
            // bytes, the second is 2001 to 4000.
            QVERIFY(NntpSegmentDecoder::writeRawSegment(
                    s->getTempFilePath(),
                    YencEncoder::multiPart(bytes, i + 1, parts, quint64(i) * partSize + 1,
                                           quint64(i + 1) * partSize, "f.bin")));
            s->setDownloaded();
            file->addSegment(s);
        }
        nzb.addFile(file);
        // Filled last, since creating the working folder needs room itself.
        if (fillFirst)
            QVERIFY(disk.fill());

        ThreadFileDecoder decoder;
        QStringList warnings, noSpace;
        int decoded = 0;
        // These handlers run directly inside processFile, so the lists and the count are complete
        // when it returns.
        connect(&decoder, &ThreadFileDecoder::signalFileWarning, [&](NzbFile*, QString w) { warnings << w; });
        connect(&decoder, &ThreadFileDecoder::signalDecoded, [&](NzbFile*) { ++decoded; });
        connect(&decoder, &ThreadFileDecoder::signalNoSpace, [&](NzbFile* f, QString folder, QString error) {
            QCOMPARE(f, file);
            noSpace << folder + "|" + error;
        });
        decoder.processFile(file);

        QCOMPARE(decoded, 0);
        QVERIFY(!file->decoded);
        // One report for the file, although it has three parts.
        QCOMPARE(noSpace.size(), 1);
        QVERIFY2(noSpace.first().startsWith(work + "|"), qPrintable(noSpace.first()));
        QVERIFY2(noSpace.first().contains("No space left on device"), qPrintable(noSpace.first()));
        // A full disk must not also be reported as an output file that could not be created.
        QVERIFY2(warnings.filter("failed to create output file").isEmpty(), qPrintable(warnings.join('\n')));
        for (NzbSegment* s : file->getOrderedSegments()) {
            QVERIFY(!s->isFailed());
            QVERIFY(QFileInfo::exists(s->getTempFilePath()));
        }
        // Nothing half-written under the file's name.
        QVERIFY(!QFileInfo::exists(work + "/f.bin"));

        // For a disk of 256 KiB this asks for 2 MiB, ample for the 360 KiB file.
        QVERIFY(disk.grow(4 * diskSize + 1024 * 1024));
        decoder.processFile(file);
        QCOMPARE(decoded, 1);
        // Still the one report from the first pass: the retry added none.
        QCOMPARE(noSpace.size(), 1);
        QVERIFY(file->decoded);
        QCOMPARE(TestFixtures::readFile(work + "/f.bin"), bytes);
        // Once the file is whole, the raw articles go together with their folder.
        QVERIFY(!QFileInfo::exists(raw));
    }

private:
    SettledTempDir programDir;
};

QTEST_GUILESS_MAIN(TestDecoderFullDisk)
#include "tst_decoderfulldisk.moc"
