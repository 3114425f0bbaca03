#include <QtTest>

#include <QFile>
#include <QTemporaryDir>

#include "LineRecorder.h"
#include "QsLog/QsLog.h"
#include "platform/media/MediaSoundPlayer.h"

namespace {

LineRecorder* capture()
{
    static LineRecorder* const destination = LineRecorder::attachedOnce();
    return destination;
}

struct Mp3Walk
{
    int frames = 0;
    double seconds = 0;
    QString problem;
};

// Walks the MPEG-1 layer III frames of a file from end to end: an encoder
// that stopped half-way or wrote something else leaves bytes no frame covers.
Mp3Walk walkMp3(const QByteArray& data)
{
    static const int bitrates[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, -1};
    static const int rates[4] = {44100, 48000, 32000, -1};
    Mp3Walk walk;
    int pos = 0;
    if (data.startsWith("ID3") && data.size() >= 10) {
        const auto b = [&](int i) { return int(uchar(data[i])) & 0x7f; };
        pos = 10 + ((b(6) << 21) | (b(7) << 14) | (b(8) << 7) | b(9));
    }
    int end = data.size();
    if (end - 128 >= pos && data.mid(end - 128, 3) == "TAG")
        end -= 128;
    while (pos < end) {
        if (end - pos < 4) {
            walk.problem = QStringLiteral("%1 stray bytes at the end").arg(end - pos);
            return walk;
        }
        const uchar h1 = uchar(data[pos + 1]), h2 = uchar(data[pos + 2]);
        if (uchar(data[pos]) != 0xff || (h1 & 0xfe) != 0xfa) {
            walk.problem = QStringLiteral("no MPEG-1 layer III frame at byte %1").arg(pos);
            return walk;
        }
        const int bitrate = bitrates[h2 >> 4];
        const int rate = rates[(h2 >> 2) & 3];
        if (bitrate <= 0 || rate <= 0) {
            walk.problem = QStringLiteral("bad frame header at byte %1").arg(pos);
            return walk;
        }
        pos += 144 * bitrate * 1000 / rate + ((h2 >> 1) & 1);
        ++walk.frames;
        walk.seconds += 1152.0 / rate;
    }
    if (pos != end)
        walk.problem = QStringLiteral("last frame runs past the end");
    return walk;
}

QString binaryDir()
{
    return QString::fromLocal8Bit(qgetenv("GW_BINARY_DIR"));
}

}  // namespace

class TestSoundPlayer : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        QVERIFY2(!binaryDir().isEmpty(), "GW_BINARY_DIR is set by CTest");
        QsLogging::Logger::getInstance().setLevel(QsLogging::TraceLevel);
        capture();
    }

    void init() { capture()->lines.clear(); }

    // The build puts the project's sounds beside the program, unchanged.
    void soundsShipBesideProgram_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("download ok") << QStringLiteral("downloadok.mp3");
        QTest::newRow("alarm") << QStringLiteral("alarm.mp3");
    }
    void soundsShipBesideProgram()
    {
        QFETCH(QString, name);
        QFile shipped(binaryDir() + QStringLiteral("/bin/MP3/") + name);
        QVERIFY2(shipped.open(QIODevice::ReadOnly), qPrintable(shipped.fileName()));
        const QByteArray data = shipped.readAll();
        QFile source(QString::fromLocal8Bit(qgetenv("GW_SOURCE_DIR")) +
                     QStringLiteral("/src/resources/MP3/") + name);
        QVERIFY(source.open(QIODevice::ReadOnly));
        QCOMPARE(data, source.readAll());

        const Mp3Walk walk = walkMp3(data);
        QVERIFY2(walk.problem.isEmpty(), qPrintable(walk.problem));
        // Short sounds, but long enough to be heard.
        QVERIFY2(walk.seconds > 0.3 && walk.seconds < 5.0, qPrintable(QString::number(walk.seconds)));
    }

    // The walk itself refuses a cut file and one that is not MP3.
    void walkRefusesDamagedFiles()
    {
        QFile shipped(binaryDir() + QStringLiteral("/bin/MP3/alarm.mp3"));
        QVERIFY(shipped.open(QIODevice::ReadOnly));
        const QByteArray data = shipped.readAll();
        QVERIFY(!walkMp3(data.left(data.size() - 100)).problem.isEmpty());
        QVERIFY(!walkMp3(QByteArray("RIFF\0\0\0\0WAVEfmt ", 16) + QByteArray(400, '\0')).problem.isEmpty());
    }

    void resolve_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");
        QTest::newRow("dot relative")
                << QStringLiteral("./MP3/alarm.mp3") << QStringLiteral("/opt/gw/MP3/alarm.mp3");
        QTest::newRow("plain relative")
                << QStringLiteral("MP3/downloadok.mp3") << QStringLiteral("/opt/gw/MP3/downloadok.mp3");
        QTest::newRow("absolute") << QStringLiteral("/usr/share/sounds/x.mp3")
                                  << QStringLiteral("/usr/share/sounds/x.mp3");
        QTest::newRow("empty") << QString() << QString();
    }
    void resolve()
    {
        QFETCH(QString, path);
        QFETCH(QString, expected);
        MediaSoundPlayer player(QStringLiteral("/opt/gw"));
        QCOMPARE(player.resolve(path), expected);
    }

    // A missing file plays nothing and is logged once, however often asked.
    void missingFileIsSilent()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        MediaSoundPlayer player(folder.path());
        player.play(QStringLiteral("./MP3/downloadok.mp3"));
        player.play(QStringLiteral("./MP3/downloadok.mp3"), true);
        QCOMPARE(player.playingCount(), 0);
        QCOMPARE(capture()->lines.size(), 1);
        QVERIFY(capture()->lines.first().contains(folder.path() + QStringLiteral("/MP3/downloadok.mp3")));
        player.stopAll();
    }

    // With or without an audio device, a sound that is played once ends by
    // itself (played out, or refused by the missing output) and leaves
    // nothing behind.
    void playedSoundEndsByItself()
    {
        MediaSoundPlayer player(binaryDir() + QStringLiteral("/bin"));
        player.play(QStringLiteral("./MP3/downloadok.mp3"));
        QTRY_COMPARE_WITH_TIMEOUT(player.playingCount(), 0, 20000);
        // Whatever went wrong was said at most once per kind.
        QVERIFY(capture()->lines.size() <= 1);
    }

    // A looped alarm keeps playing past its own length until stopped;
    // stopping ends every sound.
    void stopAllEndsLoopedSound()
    {
        MediaSoundPlayer player(binaryDir() + QStringLiteral("/bin"));
        player.play(QStringLiteral("./MP3/alarm.mp3"), true);
        // The alarm lasts under 1.5 s; a loop that ended after one round
        // would have dropped its player by now.
        QTest::qWait(3000);
        if (capture()->lines.isEmpty())
            QCOMPARE(player.playingCount(), 1);
        else
            QCOMPARE(player.playingCount(), 0);  // no audio output here: refused, said once
        player.play(QStringLiteral("./MP3/downloadok.mp3"));
        player.stopAll();
        QCOMPARE(player.playingCount(), 0);
        // Events of the stopped players arriving afterwards do no harm.
        QTest::qWait(200);
        QCOMPARE(player.playingCount(), 0);
    }
};

QTEST_MAIN(TestSoundPlayer)
#include "tst_soundplayer.moc"
