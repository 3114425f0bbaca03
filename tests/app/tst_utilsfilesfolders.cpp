/*
 * Exercises a function that shortens names to a byte limit, and a file copy and a recursive folder
 * delete that work on real files in temporary folders. Mind the opposite return values: copyFile
 * gives true on success, deleteFolder gives true when something could not be removed. Several
 * tests change process-wide state, such as the current folder or the file-size limit. They put it
 * back before checking results, because a failed QVERIFY or QCOMPARE returns from the test at
 * once.
 */
#include <QtTest>

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <csignal>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "TestFiles.h"
#include "app/UtilsFilesFolders.h"

namespace {

using TestFiles::readFile;
using TestFiles::writeFile;

QByteArray randomBytes(int size)
{
    QByteArray data(size, '\0');
    // bounded(256) excludes its upper end, so the bytes range from 0 to 255. Size 0 gives an empty
    // array, which the empty-file copy uses.
    for (int i = 0; i < size; ++i)
        data[i] = char(QRandomGenerator::global()->bounded(256));
    return data;
}

bool isLink(const QString& path)
{
    struct stat st;
    // lstat looks at the link itself, where stat would report on its target. A missing path gives
    // false.
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool exists(const QString& path)
{
    struct stat st;
    // With lstat a link whose target is gone still counts as present, unlike with QFile::exists.
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

bool makeFifo(const QString& path)
{
    return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
}

// Every path below the folder (links not followed), relative, sorted.
QStringList listing(const QString& root)
{
    QStringList out;
    // QDir::System makes fifos and broken links show up and QDir::Hidden the dot files, so
    // leftovers of these kinds are not missed.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(root).relativeFilePath(it.next());
    out.sort();
    return out;
}

}  // namespace

class TestUtilsFilesFolders : public QObject
{
    Q_OBJECT
private slots:
    void cutToNameBytes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("bytes");
        QTest::addColumn<QString>("expected");
        const QString e = QStringLiteral("\u00e9");             // two bytes
        const QString k = QStringLiteral("\u6f22");             // three bytes
        const QString g = QString::fromUcs4(U"\U0001F600", 1);  // four bytes, two units
        QTest::newRow("fits") << QStringLiteral("abc") << 3 << QStringLiteral("abc");
        QTest::newRow("ascii") << QStringLiteral("abcdef") << 4 << QStringLiteral("abcd");
        // The limit counts UTF-8 bytes, and a letter is not cut in two: three letters take 6 of
        // the 7 bytes, a fourth would need 8.
        QTest::newRow("two-byte letters") << e.repeated(5) << 7 << e.repeated(3);
        QTest::newRow("three-byte letters") << k.repeated(5) << 8 << k.repeated(2);
        QTest::newRow("pair kept whole") << (QStringLiteral("a") + g + g) << 8 << (QStringLiteral("a") + g);
        // Three code units would end in the middle of the second surrogate pair, and the first
        // pair alone needs 4 bytes, so a limit of 3 leaves nothing.
        QTest::newRow("pair not split at the unit bound") << (g + g + g) << 3 << QString();
        QTest::newRow("long text") << QStringLiteral("x").repeated(1000000) << 200
                                   << QStringLiteral("x").repeated(200);
        // Two pairs take 8 bytes and a third would need 12. Dropping one character at a time and
        // encoding again would be very slow at this length.
        QTest::newRow("long text of pairs") << g.repeated(300000) << 10 << g.repeated(2);
        QTest::newRow("nothing fits") << QStringLiteral("abc") << 0 << QString();
    }

    void cutToNameBytes()
    {
        QFETCH(QString, text);
        QFETCH(int, bytes);
        QFETCH(QString, expected);
        QCOMPARE(UtilsFilesFolders::cutToNameBytes(text, bytes), expected);
    }

    // The destination reaches the source file in five ways. The copy must report success and leave
    // the bytes alone; truncating the destination first would empty the source.
    void copyFileSameFile_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("same text") << "text";
        QTest::newRow("relative and absolute") << "relative";
        QTest::newRow("dot segments") << "dots";
        QTest::newRow("hard link") << "hardlink";
        QTest::newRow("symbolic link to the source") << "symlink";
    }
    void copyFileSameFile()
    {
        QFETCH(QString, how);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString src = dir.filePath("sub/a.bin");
        const QByteArray data = randomBytes(1000);
        QVERIFY(writeFile(src, data));
        QString dst;
        const QString oldCwd = QDir::currentPath();
        if (how == "text") {
            dst = src;
        } else if (how == "relative") {
            QVERIFY(QDir::setCurrent(dir.path()));
            dst = "sub/a.bin";
        } else if (how == "dots") {
            dst = dir.filePath("sub/../sub/./a.bin");
        } else if (how == "hardlink") {
            dst = dir.filePath("hard.bin");
            QCOMPARE(::link(QFile::encodeName(src).constData(), QFile::encodeName(dst).constData()), 0);
        } else {
            dst = dir.filePath("link.bin");
            QVERIFY(QFile::link(src, dst));
        }
        const bool result = UtilsFilesFolders::copyFile(src, dst);
        // Restored before the checks, which may return early, and before the temporary folder is
        // removed.
        QDir::setCurrent(oldCwd);
        QVERIFY(result);
        QCOMPARE(readFile(src), data);
        // The current folder is already back, so a relative destination is resolved against the
        // temporary folder here; an absolute one passes through unchanged.
        QCOMPARE(readFile(QFileInfo(dir.path(), dst).absoluteFilePath()), data);
    }

    void copyFileContent_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("destinationExists");
        QTest::newRow("empty") << 0 << false;
        QTest::newRow("small over longer old file") << 17 << true;
        // The file ends exactly on a block boundary, so a copy loop gets no short last block to
        // stop on.
        QTest::newRow("exactly one block") << int(UtilsFilesFolders::copyBlockSize) << false;
        QTest::newRow("several blocks and a tail")
                << int(2 * UtilsFilesFolders::copyBlockSize + 12345) << true;
    }
    void copyFileContent()
    {
        QFETCH(int, size);
        QFETCH(bool, destinationExists);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString src = dir.filePath("src.bin");
        // When destinationExists is false these folders are not there yet, so copyFile has to
        // create them.
        const QString dst = dir.filePath("missing/folders/dst.bin");
        const QByteArray data = randomBytes(size);
        QVERIFY(writeFile(src, data));
        // The old file is 5000 bytes longer than the source, for example 5017 against 17, so old
        // bytes left at the end would show in the comparison.
        if (destinationExists)
            QVERIFY(writeFile(dst, QByteArray(size + 5000, 'x')));
        QVERIFY(UtilsFilesFolders::copyFile(src, dst));
        QCOMPARE(readFile(dst), data);
        QCOMPARE(readFile(src), data);
    }

    // Until the copy is whole the old destination stays as it was, and no
    // partial file is left beside it.
    void copyFileFailureKeepsOldDestination_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("missing source") << "missing";
        QTest::newRow("read error") << "read";
        QTest::newRow("write error") << "write";
    }
    void copyFileFailureKeepsOldDestination()
    {
        QFETCH(QString, fault);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString dst = dir.filePath("dst.bin");
        const QByteArray old = randomBytes(5000);
        QVERIFY(writeFile(dst, old));
        QString src = dir.filePath("src.bin");
        bool result = true;
        if (fault == "missing") {
            result = UtilsFilesFolders::copyFile(dir.filePath("nope.bin"), dst);
        } else if (fault == "read") {
            // Reading this process's memory image from offset 0 fails with EIO.
            QFile probe("/proc/self/mem");
            char c;
            // The row is skipped where the file cannot be opened or the read succeeds, since the
            // read error it needs would not occur.
            if (!probe.open(QIODevice::ReadOnly) || probe.read(&c, 1) >= 0)
                QSKIP("/proc/self/mem does not fail reads here");
            result = UtilsFilesFolders::copyFile("/proc/self/mem", dst);
        } else {
            // Written before the limit is lowered, because 3 MiB would not fit under 1 MiB.
            QVERIFY(writeFile(src, randomBytes(3 * 1024 * 1024)));
            // A file-size limit makes the writes fail part-way, like a full disk.
            struct rlimit was;
            QCOMPARE(::getrlimit(RLIMIT_FSIZE, &was), 0);
            // Writing past the limit raises SIGXFSZ, which ends the process by default. With the
            // signal ignored, the write returns an error that copyFile can report.
            auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
            struct rlimit small = was;
            // Lowering just the soft limit matters: a process may raise it again up to the
            // unchanged hard limit, so the old value can be put back.
            small.rlim_cur = 1024 * 1024;
            QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
            result = UtilsFilesFolders::copyFile(src, dst);
            ::setrlimit(RLIMIT_FSIZE, &was);
            std::signal(SIGXFSZ, oldHandler);
        }
        QVERIFY(!result);
        QCOMPARE(readFile(dst), old);
        // The whole folder is compared, so a temporary file left by the copy would fail the test.
        // src.bin is created in the write case only.
        QStringList expected{"dst.bin"};
        if (fault == "write")
            expected.append("src.bin");
        QCOMPARE(listing(dir.path()), expected);
    }

    void copyFileReplacesLinkNotItsTarget()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString src = dir.filePath("src.bin");
        const QString other = dir.filePath("other.bin");
        const QString dst = dir.filePath("dst.bin");
        QVERIFY(writeFile(src, "new content"));
        QVERIFY(writeFile(other, "must stay"));
        // dst is now a link to other.bin. Writing through it would overwrite other.bin, so the
        // copy has to replace the link itself with a regular file.
        QVERIFY(QFile::link(other, dst));
        QVERIFY(UtilsFilesFolders::copyFile(src, dst));
        QVERIFY(!isLink(dst));
        QCOMPARE(readFile(dst), QByteArray("new content"));
        QCOMPARE(readFile(other), QByteArray("must stay"));
    }

    void copyFileRefusesNonFiles_data()
    {
        QTest::addColumn<QString>("what");
        QTest::newRow("destination is a folder") << "dstdir";
        QTest::newRow("destination is a fifo") << "dstfifo";
        QTest::newRow("source is a folder") << "srcdir";
    }
    void copyFileRefusesNonFiles()
    {
        QFETCH(QString, what);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QString src = dir.filePath("src.bin");
        QString dst = dir.filePath("dst");
        QVERIFY(writeFile(src, "data"));
        if (what == "dstdir") {
            QVERIFY(writeFile(dst + "/inside.txt", "inside"));
        } else if (what == "dstfifo") {
            // A plain open for writing blocks on a fifo until a reader appears, so copyFile has to
            // refuse it before that or the test would hang.
            QVERIFY(makeFifo(dst));
        } else {
            src = dir.filePath("srcfolder");
            QVERIFY(QDir().mkpath(src));
        }
        QVERIFY(!UtilsFilesFolders::copyFile(src, dst));
        if (what == "dstdir")
            QCOMPARE(readFile(dst + "/inside.txt"), QByteArray("inside"));
        if (what == "dstfifo")
            QVERIFY(exists(dst));
        // Refusing a folder as source must not leave an empty destination behind.
        if (what == "srcdir")
            QVERIFY(!exists(dst));
    }

    // Uses the same fault as the write row above, but with no old destination, so afterwards
    // nothing may exist under that name.
    void copyFileWriteFailureRemovesPartialFile()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString src = dir.filePath("src.bin");
        const QString dst = dir.filePath("dst.bin");
        QVERIFY(writeFile(src, randomBytes(3 * 1024 * 1024)));

        // A file-size limit makes the writes fail part-way, like a full disk.
        struct rlimit old;
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &old), 0);
        auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = old;
        small.rlim_cur = 1024 * 1024;
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
        const bool result = UtilsFilesFolders::copyFile(src, dst);
        ::setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);

        QVERIFY(!result);
        QVERIFY(!exists(dst));
        QCOMPARE(QFileInfo(src).size(), qint64(3 * 1024 * 1024));
    }

    // Covers the read error without an old destination, where no file may remain under the new
    // name.
    void copyFileReadFailureRemovesPartialFile()
    {
        // Reading this process's memory image from offset 0 fails with EIO.
        QFile probe("/proc/self/mem");
        if (!probe.open(QIODevice::ReadOnly))
            QSKIP("no /proc/self/mem here");
        char c;
        if (probe.read(&c, 1) >= 0)
            QSKIP("/proc/self/mem reads without error here");
        probe.close();
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString dst = dir.filePath("dst.bin");
        QVERIFY(!UtilsFilesFolders::copyFile("/proc/self/mem", dst));
        QVERIFY(!exists(dst));
    }

    void deleteFolderTree()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString victim = dir.filePath("victim");
        QVERIFY(writeFile(victim + "/ro.txt", "ro"));
        QVERIFY(writeFile(victim + "/.hidden", "h"));
        QVERIFY(writeFile(victim + "/a/b/c/deep.txt", "d"));
        QVERIFY(writeFile(victim + "/a/ro2.txt", "ro2"));
        // On Unix, removing a file depends on the permissions of its folder, not on its own, so
        // read-only files must not stop the deletion.
        QVERIFY(QFile::setPermissions(victim + "/ro.txt", QFile::ReadOwner));
        QVERIFY(QFile::setPermissions(victim + "/a/ro2.txt", QFile::ReadOwner | QFile::ReadGroup));
        QCOMPARE(UtilsFilesFolders::deleteFolder(QDir(victim)), false);
        QVERIFY(!exists(victim));
        QVERIFY(exists(dir.path()));
        // Deleting what is not there is no failure.
        QCOMPARE(UtilsFilesFolders::deleteFolder(QDir(victim)), false);
    }

    void deleteFolderNeverFollowsLinks()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString victim = dir.filePath("victim");
        const QString outside = dir.filePath("outside");
        QVERIFY(writeFile(outside + "/keep.txt", "keep"));
        QVERIFY(writeFile(outside + "/sub/keep2.txt", "keep2"));
        // Mode 0400 serves as a marker. Changing permissions through a link acts on its target, so
        // a deletion that made filelink writable first would show in the mode check below.
        QVERIFY(QFile::setPermissions(outside + "/keep.txt", QFile::ReadOwner));
        QVERIFY(writeFile(victim + "/mine.txt", "mine"));
        QVERIFY(QFile::link(outside, victim + "/dirlink"));
        QVERIFY(QFile::link(outside + "/keep.txt", victim + "/filelink"));
        QCOMPARE(UtilsFilesFolders::deleteFolder(QDir(victim)), false);
        QVERIFY(!exists(victim));
        QCOMPARE(listing(outside), QStringList({"keep.txt", "sub", "sub/keep2.txt"}));
        // The link's target keeps its own permissions.
        struct stat st;
        QCOMPARE(::stat(QFile::encodeName(outside + "/keep.txt").constData(), &st), 0);
        QCOMPARE(int(st.st_mode & 0777), 0400);

        // A link given as the folder is removed itself.
        const QString folderLink = dir.filePath("folderlink");
        QVERIFY(QFile::link(outside, folderLink));
        QCOMPARE(UtilsFilesFolders::deleteFolder(QDir(folderLink)), false);
        QVERIFY(!exists(folderLink));
        QCOMPARE(listing(outside), QStringList({"keep.txt", "sub", "sub/keep2.txt"}));
    }

    void deleteFolderStopsAtWhatItCannotRemove()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString victim = dir.filePath("victim");
        QVERIFY(writeFile(victim + "/sub/x.txt", "x"));
        // A fifo is left out by the listing, so its folder cannot go.
        QVERIFY(makeFifo(victim + "/sub/pipe"));
        // The fifo keeps sub from being empty, and sub in turn keeps victim, so true is expected.
        // What becomes of x.txt is not checked.
        QCOMPARE(UtilsFilesFolders::deleteFolder(QDir(victim)), true);
        QVERIFY(exists(victim + "/sub/pipe"));
        QVERIFY(exists(victim));
    }

    void deleteFolderWithUnremovableEntry()
    {
        if (::geteuid() == 0)
            QSKIP("permissions do not stop root");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString victim = dir.filePath("victim");
        QVERIFY(writeFile(victim + "/locked/x.txt", "x"));
        // Without write permission on locked its entries cannot be unlinked, although they can
        // still be listed and read.
        QVERIFY(QFile::setPermissions(victim + "/locked", QFile::ReadOwner | QFile::ExeOwner));
        const bool result = UtilsFilesFolders::deleteFolder(QDir(victim));
        // Write permission comes back before the checks, so that QTemporaryDir can clean up even
        // when one of them fails.
        QFile::setPermissions(victim + "/locked", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QCOMPARE(result, true);
        QCOMPARE(readFile(victim + "/locked/x.txt"), QByteArray("x"));
    }
};

// Runs the private slots in the order they are declared, with a QCoreApplication and no GUI.
QTEST_GUILESS_MAIN(TestUtilsFilesFolders)
#include "tst_utilsfilesfolders.moc"
