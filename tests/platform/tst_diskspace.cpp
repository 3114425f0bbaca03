// A folder's volume size and free space, as the free-space labels and the
// full-disk pause read them: the system's own figures, and no answer for
// what is not a folder.
#include "platform/DiskSpace.h"

#include <QDir>
#include <QFile>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QtTest>

// Compares DiskSpace::query with what QStorageInfo says of the same folder, then asks it about
// paths that are no folder. The two _data methods supply the rows, and each row runs its test
// once.
class TestDiskSpace : public QObject
{
    Q_OBJECT

private slots:
    void sameFiguresAsTheSystemReports_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::newRow("root") << QStringLiteral("/");
        QTest::newRow("temporary") << QDir::tempPath();
        QTest::newRow("memory") << QStringLiteral("/dev/shm");
        // The query gets this path as it stands, while QStorageInfo is given the absolute form of
        // it.
        QTest::newRow("relative") << QStringLiteral(".");
    }

    void sameFiguresAsTheSystemReports()
    {
        QFETCH(QString, folder);
        // Not every system has each of these folders, /dev/shm above all, so a missing one is
        // skipped and not failed.
        if (!QFileInfo(folder).isDir())
            QSKIP("no such folder here");
        quint64 total = 0;
        quint64 free = 0;
        QVERIFY(DiskSpace::query(folder, total, free));
        const QStorageInfo storage(QFileInfo(folder).absoluteFilePath());
        QVERIFY(storage.isValid());
        QCOMPARE(qint64(total), storage.bytesTotal());
        // Others write on this machine meanwhile: close, not equal.
        const qint64 drift = qAbs(qint64(free) - storage.bytesAvailable());
        // 256 MiB, or 268435456 bytes, is the most that free space may move between the two
        // readings. The total has no such margin.
        QVERIFY2(drift < 256ll * 1024 * 1024, qPrintable(QString::number(drift)));
        QVERIFY(free <= total);
    }

    void noAnswerForWhatIsNoFolder_data()
    {
        // Kind 0 leaves the path empty, 1 names something never created, 2 names an empty regular
        // file.
        QTest::addColumn<int>("kind");
        QTest::newRow("empty") << 0;
        QTest::newRow("missing") << 1;
        QTest::newRow("file") << 2;
    }

    void noAnswerForWhatIsNoFolder()
    {
        QFETCH(int, kind);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QString path;
        if (kind == 1)
            path = dir.filePath(QStringLiteral("gone"));
        if (kind == 2) {
            path = dir.filePath(QStringLiteral("file"));
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        // Two different marks: a failed query must leave both outputs as the caller had them, not
        // zero them.
        quint64 total = 7;
        quint64 free = 9;
        QVERIFY(!DiskSpace::query(path, total, free));
        QCOMPARE(total, quint64(7));
        QCOMPARE(free, quint64(9));
    }
};

QTEST_GUILESS_MAIN(TestDiskSpace)
#include "tst_diskspace.moc"
