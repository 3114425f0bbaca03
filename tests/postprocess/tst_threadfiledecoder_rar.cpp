// The file decoder thread's probes on real RAR archives made with rar:
// encrypted archives raise the password flags, a video inside raises the
// preview flag (also while later volumes still download), and the settings
// switch each probe off.
#include <QtTest>

#include "SettledTempDir.h"
#include "TestFiles.h"
#include "TestFixtures.h"
#include "YencEncoder.h"
#include "app/AppConfiguration.h"
#include "engine/NntpSegmentDecoder.h"
#include "engine/NzbFile.h"
#include "engine/NzbFiles.h"
#include "engine/NzbSegment.h"
#include "postprocess/ThreadFileDecoder.h"

// Packs random bytes with the rar program, stores one resulting volume as a raw yEnc segment, and
// hangs that segment on an NzbFile inside an NzbFiles. Each test then calls processFile directly,
// compares the decoded file byte for byte with the volume, and reads the flags left on the
// NzbFiles. The probe settings live in the shared AppConfiguration instance and outlast a test, so
// every test sets both before decoding. Qt Test pairs a _data slot with its test by name and runs
// the test once per row.
class TestThreadFileDecoderRar : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void probes_data();
    void probes();
    void videoSpanningVolumesStillToCome();
    void laterVolumeProbesItsOwnSet_data();
    void laterVolumeProbesItsOwnSet();

private:
    // A member rather than a local, so the folder named in the environment variable exists until
    // the last test has run.
    SettledTempDir programDir;
};

// Qt Test runs this before the other slots, and a skip here skips them all. The variable is
// therefore set before any test asks for the AppConfiguration instance.
void TestThreadFileDecoderRar::initTestCase()
{
    if (TestFixtures::rarProgram().isEmpty())
        QSKIP("the rar program is not installed");
    qputenv("GRAVELWICK_PROGRAM_DIR", programDir.path().toUtf8());
}

// With -hp rar encrypts the headers as well as the data, so file names can't be read without the
// password; with -p only the data is encrypted and the names stay visible. That is why the two
// switches differ in wantPreview.
void TestThreadFileDecoderRar::probes_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QString>("rarSwitch");  // password switch, or empty
    QTest::addColumn<bool>("passwordSetting");
    QTest::addColumn<bool>("alreadyDetected");
    QTest::addColumn<bool>("wantEncrypted");
    QTest::addColumn<bool>("wantPreview");
    const QStringList movie{"movie.MKV", "info.nfo"}, texts{"a.nfo", "b.txt"};
    // The entries hold random bytes, so only the name can mark one as a video. The upper-case
    // extension makes this row depend on a match that ignores case.
    QTest::newRow("video inside") << movie << QString() << true << false << false << true;
    QTest::newRow("text only") << texts << QString() << true << false << false << false;
    QTest::newRow("encrypted names") << movie << "-hpsecret" << true << false << true << false;
    QTest::newRow("encrypted data, names readable") << movie << "-psecret" << true << false << true << true;
    // The preview setting stays on in this row, yet no preview is expected because the hidden
    // names reveal no video.
    QTest::newRow("password probe off") << movie << "-hpsecret" << false << false << false << false;
    // The archive is encrypted, but detection is marked as done beforehand, so encrypted staying
    // false shows that the password probe did not run.
    QTest::newRow("not probed again") << movie << "-hpsecret" << true << true << false << false;
}

void TestThreadFileDecoderRar::probes()
{
    QFETCH(QStringList, entries);
    QFETCH(QString, rarSwitch);
    QFETCH(bool, passwordSetting);
    QFETCH(bool, alreadyDetected);
    QFETCH(bool, wantEncrypted);
    QFETCH(bool, wantPreview);
    AppConfiguration::getInstance()->setAutoRarPasswordDetect(passwordSetting);
    AppConfiguration::getInstance()->setAutoVideoPreview(true);

    SettledTempDir dir;
    const QString work = dir.path() + "/work";
    QStringList args{"a", "-ep", "-idq"};
    // An empty string would reach rar as an argument of its own, so the switch is added only when
    // there is one. It has to precede the archive name, which the entries follow.
    if (!rarSwitch.isEmpty())
        args << rarSwitch;
    args << "set.rar";
    // Each entry gets its own seed, 1 for the first and 2 for the second.
    quint32 seed = 1;
    for (const QString& e : entries) {
        QVERIFY(TestFiles::writeFile(work + "/" + e, TestFixtures::randomBytes(3000, seed++)));
        args << e;
    }
    QString out;
    QVERIFY2(TestFixtures::runRar(args, work, &out), qPrintable(out));
    bool ok = false;
    const QByteArray archive = TestFixtures::readFile(work + "/set.rar", &ok);
    QVERIFY(ok && archive.startsWith("Rar!"));

    NzbFiles nzb;
    nzb.tempFolder = dir.path() + "/tmp";
    nzb.encryptionDetected = alreadyDetected;
    QDir().mkpath(nzb.tempFolder);
    auto* file = new NzbFile();
    file->setSubject("\"set.rar\" yEnc (1/1)");
    auto* seg = new NzbSegment();
    seg->setNumber("1");
    seg->setTempFolder(dir.path() + "/raw");
    seg->setTempFilePath(dir.path() + "/raw/1.tmp");
    QDir().mkpath(dir.path() + "/raw");
    QVERIFY(NntpSegmentDecoder::writeRawSegment(seg->getTempFilePath(),
                                                YencEncoder::singlePart(archive, "set.rar")));
    file->addSegment(seg);
    nzb.addFile(file);

    ThreadFileDecoder t;
    // The spy must be connected before processFile runs, or a warning emitted during decoding
    // would go uncounted.
    QSignalSpy warnings(&t, &ThreadFileDecoder::signalFileWarning);
    t.processFile(file);
    QCOMPARE(warnings.count(), 0);
    QCOMPARE(TestFixtures::readFile(nzb.tempFolder + "/set.rar"), archive);
    QCOMPARE(nzb.encrypted, wantEncrypted);
    // The detected flag must survive a skipped probe: for "not probed again" this expects false ||
    // true, so true, while encrypted stays false. With the password probe off both stay false.
    QCOMPARE(nzb.encryptionDetected, wantEncrypted || alreadyDetected);
    QCOMPARE(nzb.previewAvailable, wantPreview);
}

// The first volume of a set is decoded while the others still download: the
// video that begins in it is found, so a preview can start at once.
void TestThreadFileDecoderRar::videoSpanningVolumesStillToCome()
{
    // With the password probe off, the preview flag has to come from the video probe alone.
    AppConfiguration::getInstance()->setAutoRarPasswordDetect(false);
    AppConfiguration::getInstance()->setAutoVideoPreview(true);
    SettledTempDir dir;
    const QString work = dir.path() + "/work";
    QVERIFY(TestFiles::writeFile(work + "/movie.avi", TestFixtures::randomBytes(150000, 5)));
    QString out;
    // Storing with -m0 keeps the sizes predictable: 150000 bytes in volumes of 60000 bytes need
    // three volumes, the last one partly filled. The check for part3 below confirms the split.
    QVERIFY2(
            TestFixtures::runRar({"a", "-ep", "-idq", "-m0", "-v60000b", "set.rar", "movie.avi"}, work, &out),
            qPrintable(out));
    QVERIFY(QFileInfo::exists(work + "/set.part3.rar"));
    bool ok = false;
    const QByteArray first = TestFixtures::readFile(work + "/set.part1.rar", &ok);
    QVERIFY(ok);

    NzbFiles nzb;
    nzb.tempFolder = dir.path() + "/tmp";
    QDir().mkpath(nzb.tempFolder);
    QDir().mkpath(dir.path() + "/raw");
    auto* file = new NzbFile();
    file->setSubject("\"set.part1.rar\" yEnc (1/1)");
    auto* seg = new NzbSegment();
    seg->setNumber("1");
    seg->setTempFolder(dir.path() + "/raw");
    seg->setTempFilePath(dir.path() + "/raw/1.tmp");
    QVERIFY(NntpSegmentDecoder::writeRawSegment(seg->getTempFilePath(),
                                                YencEncoder::singlePart(first, "set.part1.rar")));
    file->addSegment(seg);
    nzb.addFile(file);

    ThreadFileDecoder t;
    t.processFile(file);
    QCOMPARE(TestFixtures::readFile(nzb.tempFolder + "/set.part1.rar"), first);
    // Only the first volume is in the folder, so the preview flag cannot have come from a later
    // one.
    QVERIFY(!QFileInfo::exists(nzb.tempFolder + "/set.part2.rar"));
    QVERIFY(nzb.previewAvailable);
}

void TestThreadFileDecoderRar::laterVolumeProbesItsOwnSet_data()
{
    QTest::addColumn<QString>("rarSwitch");
    QTest::addColumn<bool>("wantEncrypted");
    QTest::newRow("encrypted names") << "-hpsecret" << true;
    QTest::newRow("encrypted data") << "-psecret" << true;
    QTest::newRow("no password") << QString() << false;
}

// A later volume of a set arrives after its first one: the set it belongs to
// is probed, whatever else the folder holds (here the damaged first volume of
// another set, which sorts before it).
void TestThreadFileDecoderRar::laterVolumeProbesItsOwnSet()
{
    QFETCH(QString, rarSwitch);
    QFETCH(bool, wantEncrypted);
    AppConfiguration::getInstance()->setAutoRarPasswordDetect(true);
    AppConfiguration::getInstance()->setAutoVideoPreview(true);
    SettledTempDir dir;
    const QString work = dir.path() + "/work";
    QVERIFY(TestFiles::writeFile(work + "/movie.avi", TestFixtures::randomBytes(150000, 6)));
    // The second volume carries a middle stretch of the movie, roughly bytes 60000 to 120000, so
    // neither the start nor the end of the video lies in it.
    QStringList args{"a", "-ep", "-idq", "-m0", "-v60000b"};
    if (!rarSwitch.isEmpty())
        args << rarSwitch;
    args << "set.rar"
         << "movie.avi";
    QString out;
    QVERIFY2(TestFixtures::runRar(args, work, &out), qPrintable(out));
    bool ok = false;
    const QByteArray second = TestFixtures::readFile(work + "/set.part2.rar", &ok);
    QVERIFY(ok);

    NzbFiles nzb;
    nzb.tempFolder = dir.path() + "/tmp";
    QVERIFY(QDir().mkpath(nzb.tempFolder));
    // The first volume is copied straight into place as if decoded earlier; only the second one
    // passes through the decoder.
    QVERIFY(QFile::copy(work + "/set.part1.rar", nzb.tempFolder + "/set.part1.rar"));
    // The file opens with the RAR signature bytes but has no valid headers after them. The space
    // after \x07 also ends the hex escape, which would otherwise take in any hex digit that
    // followed.
    QVERIFY(TestFiles::writeFile(nzb.tempFolder + "/aaa.part1.rar", "Rar!\x1a\x07 not an archive"));
    QVERIFY(QDir().mkpath(dir.path() + "/raw"));
    auto* file = new NzbFile();
    file->setSubject("\"set.part2.rar\" yEnc (1/1)");
    auto* seg = new NzbSegment();
    seg->setNumber("1");
    seg->setTempFolder(dir.path() + "/raw");
    seg->setTempFilePath(dir.path() + "/raw/1.tmp");
    QVERIFY(NntpSegmentDecoder::writeRawSegment(seg->getTempFilePath(),
                                                YencEncoder::singlePart(second, "set.part2.rar")));
    file->addSegment(seg);
    nzb.addFile(file);

    ThreadFileDecoder t;
    t.processFile(file);
    QCOMPARE(TestFixtures::readFile(nzb.tempFolder + "/set.part2.rar"), second);
    QCOMPARE(nzb.encrypted, wantEncrypted);
    // Names hidden by the password hide the video too.
    QCOMPARE(nzb.previewAvailable, rarSwitch != "-hpsecret");
}

// The guiless main creates a QCoreApplication, so no display is needed. The moc include must
// follow the class because Q_OBJECT is used in a .cpp file.
QTEST_GUILESS_MAIN(TestThreadFileDecoderRar)
#include "tst_threadfiledecoder_rar.moc"
