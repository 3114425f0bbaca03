/*
 * Packs real RAR sets with rar at run time and checks how RarFunctions finds, lists, tests and
 * extracts them. A typical test builds its archive in its own temporary folder through
 * makeArchive, may then remove, overwrite or rename parts of it, and compares the call's return
 * value and out-parameters with a table row. Out-parameters often start as "stale", so a call that
 * leaves old contents in them is caught. Shared between tests are the process-wide settings from
 * initTestCase, the AppConfiguration singleton, whose temporary base each extracting test sets
 * anew, and the mutexes of RarFunctions.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <clocale>

#include "TestFiles.h"
#include "TestFixtures.h"
#include "app/AppConfiguration.h"
#include "app/TempFolderMark.h"
#include "postprocess/RarFunctions.h"

using namespace TestFixtures;
using TestFiles::writeFile;

// Qt Test runs the private slots and pairs a slot with its rows by name, X with X_data, not by
// position: needsPassword_data stands apart from needsPassword. The test slot runs once per row,
// so a QTemporaryDir declared inside it is new for each row and rows cannot see each other's
// archives.
class TestRarFunctions : public QObject
{
    Q_OBJECT

private:
    // Writes the given files into folder/src and archives them as folder/name
    // with rar; extra switches come first. Fails the test on any error.
    static bool makeArchive(const QString& folder, const QString& name,
                            const QMap<QString, QByteArray>& files, const QStringList& switches,
                            const QStringList& entries = QStringList())
    {
        // The src folder stays behind after packing. A second call for the same folder would add
        // to it, and the "*" below would then pack the earlier files too; needsPassword removes
        // src itself once the archive exists.
        const QString src = folder + "/src";
        // Keys may hold folders, as "dir/a.avi" does. Nothing here makes src, so writeFile must
        // create missing parents; that is also how a folder such as "/made" comes to exist before
        // rar writes the archive into it.
        for (auto it = files.constBegin(); it != files.constEnd(); ++it) {
            if (!writeFile(src + "/" + it.key(), it.value()))
                return false;
        }
        QStringList args;
        // Storing with -m0 keeps the contents byte for byte inside the archive.
        // damagedHeaderIsAnError searches for them there, and sizes become predictable: 250000
        // bytes cut by -v100k make three volumes.
        args << "a"
             << "-idq"
             << "-m0"
             << "-ep1" << switches << (folder + "/" + name);
        // Tests that depend on the order of entries, such as z.txt coming last in the third
        // volume, name them; "*" leaves the order to rar.
        if (entries.isEmpty())
            args << "*";
        else
            args << entries;
        QString output;
        const bool ok = runRar(args, src, &output);
        if (!ok)
            qWarning() << "rar failed:" << output;
        // The helper can only report failure by its result. Callers wrap it in QVERIFY, which
        // leaves the test slot before it works on an archive that was not made.
        return ok;
    }

    // Drops the folders but keeps the order, so comparing the result with a literal list also
    // checks the order in which paths were returned.
    static QStringList names(const QStringList& paths)
    {
        QStringList result;
        for (const QString& p : paths)
            result << QFileInfo(p).fileName();
        return result;
    }

    // A member rather than a local, so the folder named in the environment lasts as long as the
    // test object and is removed with it.
    QTemporaryDir programDir;

private slots:
    // Qt Test runs this slot first and skips the tests if it fails, so a machine without rar gives
    // one clear message instead of a failure per row.
    void initTestCase()
    {
        QVERIFY2(!rarProgram().isEmpty(), "Debian's rar is needed to make the archives");
        QVERIFY(programDir.isValid());
        // Set before any test calls AppConfiguration::getInstance(), so the configuration cannot
        // be created with the variable still unset.
        qputenv("GRAVELWICK_PROGRAM_DIR", programDir.path().toUtf8());
        // The plain C locale, whatever the environment gives: names beyond
        // ASCII must still reach the library intact.
        setlocale(LC_ALL, "C");
    }

    // The expected lists are compared without sorting, so their order is part of the expectation.
    void findFirstVolumes_data()
    {
        QTest::addColumn<QStringList>("rarFiles");    // files holding a RAR signature
        QTest::addColumn<QStringList>("otherFiles");  // files holding anything else
        QTest::addColumn<QStringList>("expected");

        // a.part02.rar and b.r00 continue sets whose first volume is present, so they drop out.
        // c.001 counts because its content carries the signature, while c.002 does not.
        QTest::newRow("mixed folder")
                << QStringList{"a.part01.rar", "a.part02.rar", "b.rar", "b.r00", "c.001"}
                << QStringList{"c.002"} << QStringList{"a.part01.rar", "b.rar", "c.001"};
        // The number is read as a whole and in any letter case: PART1 and part001 both mean 1,
        // while part10 begins with the digit 1 and is still a later volume.
        QTest::newRow("case and numbering")
                << QStringList{"A.PART1.RAR", "a.part10.rar", "a.part2.rar", "x.part001.rar"} << QStringList{}
                << QStringList{"A.PART1.RAR", "x.part001.rar"};
        // Only name.partN.rar is a later volume; other names holding
        // ".part" are old-style sets or lone archives.
        QTest::newRow("names holding .part")
                << QStringList{"The.Partisan.rar", "The.Partisan.r00", "my.party.rar", "show.part.rar",
                               "n.part2.rar", "N.PART03.RAR"}
                << QStringList{} << QStringList{"The.Partisan.rar", "my.party.rar", "show.part.rar"};
        // A .001 name is shared with plain split files, so here the content decides: without the
        // signature the file is left out.
        QTest::newRow("001 split part is not a rar")
                << QStringList{} << QStringList{"movie.avi.001"} << QStringList{};
        QTest::newRow("empty folder") << QStringList{} << QStringList{} << QStringList{};
    }

    void findFirstVolumes()
    {
        QFETCH(QStringList, rarFiles);
        QFETCH(QStringList, otherFiles);
        QFETCH(QStringList, expected);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // The length 8 is given because the signature ends in a zero byte; built from the literal
        // alone, the QByteArray would stop before it.
        for (const QString& f : rarFiles)
            QVERIFY(writeFile(dir.path() + "/" + f, QByteArray("Rar!\x1a\x07\x01\x00", 8) + "x"));
        for (const QString& f : otherFiles)
            QVERIFY(writeFile(dir.path() + "/" + f, "not an archive"));
        QDir().mkpath(dir.path() + "/folder.part1.rar");  // folders never count
        const QStringList found = RarFunctions::findFirstVolumes(dir.path());
        QCOMPARE(names(found), expected);
        for (const QString& p : found)
            QVERIFY(QFileInfo(p).isAbsolute());
        // A volume as it arrives is judged by the same rule.
        for (const QString& f : rarFiles + otherFiles)
            QVERIFY2(RarFunctions::isFirstVolume(dir.path() + "/" + f) == expected.contains(f), qPrintable(f));
    }

    // A volume just decoded names its set's first volume, with no look at
    // the folder.
    void firstVolumeOfAVolume_data()
    {
        // The cases also fix the spelling of the answer: the digits keep their width, part03
        // giving part01 and PART2 giving PART1, and an extension in capitals stays so, R00 giving
        // RAR.
        QTest::addColumn<QString>("volume");
        QTest::addColumn<QString>("expected");
        QTest::newRow("old style, first") << "movie.rar"
                                          << "movie.rar";
        QTest::newRow("old style, first in mixed case") << "Movie.Rar"
                                                        << "Movie.Rar";
        QTest::newRow("old style, first in capitals") << "MOVIE.RAR"
                                                      << "MOVIE.RAR";
        QTest::newRow("old style, later") << "movie.r05"
                                          << "movie.rar";
        QTest::newRow("old style, later in capitals") << "MOVIE.R00"
                                                      << "MOVIE.RAR";
        QTest::newRow("new style") << "a.part03.rar"
                                   << "a.part01.rar";
        QTest::newRow("new style in capitals") << "A.PART2.RAR"
                                               << "A.PART1.RAR";
        QTest::newRow("numbered") << "c.002"
                                  << "c.001";
        QTest::newRow("not a volume") << "x.avi" << QString();
    }

    void firstVolumeOfAVolume()
    {
        QFETCH(QString, volume);
        QFETCH(QString, expected);
        // None of these files is created, so the answer has to come from the path alone. The
        // folder part must come back unchanged in front of the name.
        const QString first = RarFunctions::firstVolumeOf(QStringLiteral("/downloads/") + volume);
        QCOMPARE(first, expected.isEmpty() ? QString() : QStringLiteral("/downloads/") + expected);
    }

    // The signature check on a .001 file ignores letter case, and a file too short to hold the
    // signature is passed over without error. A missing folder gives an empty list.
    void findFirstVolumesSignatureAnyCase()
    {
        QTemporaryDir dir;
        // Only the first four characters resemble a signature here; the dots after them show that
        // the remaining signature bytes are not required.
        QVERIFY(writeFile(dir.path() + "/lower.001", "rar!...."));
        QVERIFY(writeFile(dir.path() + "/short.001", "Ra"));
        QCOMPARE(names(RarFunctions::findFirstVolumes(dir.path())), QStringList{"lower.001"});
        QVERIFY(RarFunctions::findFirstVolumes(dir.path() + "/missing").isEmpty());
    }

    void volumeListOfSets_data()
    {
        QTest::addColumn<bool>("oldStyle");
        QTest::addColumn<int>("removeVolume");  // index in the volume list, -1 for none
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<bool>("result");
        QTest::newRow("new style") << false << -1
                                   << QStringList{"set.part1.rar", "set.part2.rar", "set.part3.rar"} << true;
        QTest::newRow("old style") << true << -1 << QStringList{"set.rar", "set.r00", "set.r01"} << true;
        // Index 2 is set.part3.rar. The call must fail, yet the two volumes it did reach still
        // have to be in the list.
        QTest::newRow("third volume missing")
                << false << 2 << QStringList{"set.part1.rar", "set.part2.rar"} << false;
    }

    void volumeListOfSets()
    {
        QFETCH(bool, oldStyle);
        QFETCH(int, removeVolume);
        QFETCH(QStringList, expected);
        QFETCH(bool, result);
        QTemporaryDir dir;
        // The three volumes come from the size: 250000 stored bytes do not fit into two volumes of
        // 100k.
        QVERIFY(makeArchive(dir.path(), "set.rar", {{"big.bin", randomBytes(250000, 1)}}, {"-v100k"}));
        QStringList volumes = {dir.path() + "/set.part1.rar", dir.path() + "/set.part2.rar",
                               dir.path() + "/set.part3.rar"};
        if (oldStyle)
            volumes = renameToOldStyleVolumes(dir.path(), "set");
        // Guards the fixed indexes used below. It matters for the old-style set, whose list comes
        // from the renaming helper; the literal list has three entries anyway.
        QCOMPARE(volumes.size(), 3);
        if (removeVolume >= 0)
            QVERIFY(QFile::remove(volumes.at(removeVolume)));

        // Both lists must be emptied by the call: a leftover "stale" would break the comparison of
        // the names or, in the successful rows, the check for no errors.
        QStringList found = {"stale"};
        QStringList errors = {"stale"};
        QCOMPARE(RarFunctions::listArchivesFromFirstVolume(volumes.first(), QString(), found, errors),
                 result);
        QCOMPARE(names(found), expected);
        // The comparison of names ignores folders, so this one makes sure that the first entry is
        // the full path that was passed in.
        QCOMPARE(found.first(), volumes.first());
        if (result)
            QVERIFY(errors.isEmpty());
    }

    // A lone archive is a set of one volume and lists only itself. A file that is no archive must
    // fail with exactly one error text.
    void volumeListOfSingleArchiveAndOpenFailure()
    {
        QTemporaryDir dir;
        QVERIFY(makeArchive(dir.path(), "one.rar", {{"a.txt", "hello"}}, {}));
        QStringList volumes, errors;
        QVERIFY(RarFunctions::listArchivesFromFirstVolume(dir.path() + "/one.rar", QString(), volumes,
                                                          errors));
        QCOMPARE(volumes, QStringList{dir.path() + "/one.rar"});
        QVERIFY(errors.isEmpty());

        // The lists of the successful call are used again on purpose, so the count of one error
        // below belongs to this call alone.
        QVERIFY(writeFile(dir.path() + "/fake.rar", "this is no archive at all"));
        QVERIFY(!RarFunctions::listArchivesFromFirstVolume(dir.path() + "/fake.rar", QString(), volumes,
                                                           errors));
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors.first().startsWith("listArchivesFromFirstVolume error code  : "),
                 qPrintable(errors.first()));
        // Code 0 would stand for success, so a failed opening has to carry some other number in
        // its text.
        QVERIFY(errors.first() != "listArchivesFromFirstVolume error code  : 0");
    }

    void listFiles()
    {
        QTemporaryDir dir;
        // big.bin spans the volumes; dir is a folder entry that must not show.
        QVERIFY(makeArchive(dir.path(), "set.rar",
                            {{"big.bin", randomBytes(250000, 2)}, {"dir/a.avi", "avi"}}, {"-v100k"},
                            {"big.bin", "dir"}));
        // big.bin has a header in each volume it reaches, yet it must be listed once. The folder
        // entry "dir" was packed explicitly and must be left out.
        QStringList files = {"stale"};
        QStringList unsafe = {"stale"};
        QVERIFY(RarFunctions::listFilesFromArchive(dir.path() + "/set.part1.rar", QString(), files, &unsafe));
        files.sort();
        QCOMPARE(files, (QStringList{"big.bin", "dir/a.avi"}));
        QVERIFY(unsafe.isEmpty());

        // The list still holds the two names from the successful call, so the check after this one
        // proves that a failed listing empties it. The last argument may be omitted.
        QVERIFY(!RarFunctions::listFilesFromArchive(dir.path() + "/nothing.rar", QString(), files));
        QVERIFY(files.isEmpty());
    }

    // A set still downloading: the listing of its first volume tells the
    // entries it can read and stops cleanly at the first volume not there
    // yet; a volume there but damaged is no such stop.
    void listArrivedVolumes_data()
    {
        // Each character is one volume number: "13" puts set.part1.rar and set.part3.rar into the
        // folder and leaves the second one out.
        QTest::addColumn<QString>("present");  // numbers of the volumes in the folder
        QTest::addColumn<bool>("damageLast");  // the last present volume overwritten after its signature
        QTest::addColumn<int>("listing");
        QTest::addColumn<QStringList>("files");
        // The first volume already names movie.mkv, as the entry's header precedes its data, even
        // though that data runs on into the third volume. z.txt has its header in the third volume
        // only.
        const QStringList headOnly{"a.avi", "movie.mkv"};
        const QStringList all{"a.avi", "movie.mkv", "z.txt"};
        QTest::newRow("first volume only") << "1" << false << int(RarFunctions::Listing::Partial) << headOnly;
        QTest::newRow("two of three") << "12" << false << int(RarFunctions::Listing::Partial) << headOnly;
        // The third volume is there, but the listing must stop at the gap, so z.txt stays unknown.
        QTest::newRow("second still to come")
                << "13" << false << int(RarFunctions::Listing::Partial) << headOnly;
        QTest::newRow("whole set") << "123" << false << int(RarFunctions::Listing::Complete) << all;
        QTest::newRow("second volume damaged")
                << "12" << true << int(RarFunctions::Listing::Failed) << headOnly;
    }

    void listArrivedVolumes()
    {
        QFETCH(QString, present);
        QFETCH(bool, damageLast);
        QFETCH(int, listing);
        QFETCH(QStringList, files);
        QTemporaryDir dir;
        // movie.mkv spans the three volumes; z.txt comes after it, in the last.
        QVERIFY(makeArchive(
                dir.path() + "/made", "set.rar",
                {{"a.avi", randomBytes(2000, 3)}, {"movie.mkv", randomBytes(250000, 4)}, {"z.txt", "notes"}},
                {"-v100k"}, {"a.avi", "movie.mkv", "z.txt"}));
        // The rows count on exactly three volumes; with another number, "123" would not be the
        // whole set and "12" would not be two of three.
        QVERIFY(QFileInfo::exists(dir.path() + "/made/set.part3.rar"));
        QVERIFY(!QFileInfo::exists(dir.path() + "/made/set.part4.rar"));
        // The set is made in one folder and copied volume by volume into another, so a volume that
        // has not arrived is truly absent beside the first one.
        QVERIFY(QDir().mkpath(dir.path() + "/nzb"));
        QString last;
        for (const QChar n : present) {
            const QString name = QStringLiteral("set.part%1.rar").arg(n);
            QVERIFY(QFile::copy(dir.path() + "/made/" + name, dir.path() + "/nzb/" + name));
            last = dir.path() + "/nzb/" + name;
        }
        if (damageLast) {
            QFile file(last);
            QVERIFY(file.open(QIODevice::ReadWrite));
            const qint64 size = file.size();
            // The first eight bytes are the signature and stay, so the file is still recognisable
            // as RAR. The rest is overwritten at the same size, which makes it a damaged volume
            // rather than an absent or shorter one.
            QVERIFY(file.seek(8));
            QCOMPARE(file.write(QByteArray(int(size - 8), '\x5a')), size - 8);
            file.close();
        }

        QStringList listed = {"stale"};
        QStringList unsafe = {"stale"};
        const RarFunctions::Listing result = RarFunctions::listArrivedFilesFromArchive(
                dir.path() + "/nzb/set.part1.rar", QString(), listed, &unsafe);
        QCOMPARE(int(result), listing);
        // After a failure the test leaves open which names were gathered, so the file column of
        // the damaged row is not compared.
        if (result != RarFunctions::Listing::Failed)
            QCOMPARE(listed, files);
        QVERIFY(unsafe.isEmpty());
        // The whole-listing call stays strict: only a complete set lists.
        QStringList strict;
        // The same folder gives Partial above and false here: "12" lists two names for a running
        // download but is a failure for a caller that needs the whole set.
        QCOMPARE(RarFunctions::listFilesFromArchive(dir.path() + "/nzb/set.part1.rar", QString(), strict),
                 result == RarFunctions::Listing::Complete);
    }

    // A damaged archive is not an archive that ended: listing and testing
    // must fail, not report what they read before the damage as the whole.
    void damagedHeaderIsAnError_data()
    {
        QTest::addColumn<int>("cut");     // bytes kept after the first entry
        QTest::addColumn<bool>("smear");  // overwrite the rest instead of cutting
        // A listing reads no data: only a header it cannot read tells it.
        QTest::addColumn<bool>("listFails");
        // The 200 bytes kept hold the second header and the start of its data. The listing skips
        // over data and succeeds, while the test pass has to read it and fails.
        QTest::newRow("cut inside the second entry's data") << 200 << false << false;
        QTest::newRow("second header overwritten") << 0 << true << true;
        // A negative cut is only a flag: it moves the start of the damage from behind the first
        // entry's data to 40 bytes before it.
        QTest::newRow("first header overwritten") << -1 << true << true;
    }

    void damagedHeaderIsAnError()
    {
        QFETCH(int, cut);
        QFETCH(bool, smear);
        QFETCH(bool, listFails);
        QTemporaryDir dir;
        // Random contents make sure that the search in the archive's bytes finds the data itself
        // and no chance match.
        const QByteArray first = randomBytes(40000, 7);
        QVERIFY(makeArchive(dir.path(), "two.rar", {{"a.bin", first}, {"b.bin", randomBytes(40000, 8)}}, {},
                            {"a.bin", "b.bin"}));
        QFile archive(dir.path() + "/two.rar");
        QVERIFY(archive.open(QIODevice::ReadWrite));
        QByteArray bytes = archive.readAll();
        // The first entry's data is stored as is: the second header follows it.
        int afterFirst = bytes.indexOf(first) + first.size();
        // Had the search found nothing, indexOf would give -1 and the sum would be 39999. A real
        // match lies behind the signature and headers, so the sum is above 40000.
        QVERIFY(afterFirst > first.size());
        if (cut < 0)
            afterFirst = bytes.indexOf(first) - 40;  // into the first entry's header
        // Overwriting keeps the file's length, so the damage shows as an unreadable header, while
        // cutting makes the file end early. Both have to count as errors, not as the normal end of
        // the archive.
        if (smear)
            bytes.replace(afterFirst, bytes.size() - afterFirst,
                          QByteArray(bytes.size() - afterFirst, '\x5a'));
        else
            bytes.truncate(afterFirst + cut);
        // Emptied first, so that a shortened archive leaves no tail of the old bytes behind it.
        QVERIFY(archive.resize(0));
        QCOMPARE(archive.write(bytes), qint64(bytes.size()));
        archive.close();

        QStringList files;
        QCOMPARE(RarFunctions::listFilesFromArchive(archive.fileName(), QString(), files), !listFails);
        QStringList errors;
        // This fails in every row, also in the one where listing succeeds, because a test pass
        // reads the data and not only the headers.
        QVERIFY(!RarFunctions::testArchivesFromFirstVolume(archive.fileName(), QString(), errors));
        QVERIFY(!errors.isEmpty());
    }

    void listFilesReportsUnsafeEntries()
    {
        QTemporaryDir dir;
        const QString src = dir.path() + "/src";
        // The harmless names have the same length as those they are changed into later: "xx" for
        // ".." and "Xetc" for "/etc", so a rename in the headers moves no other byte.
        QVERIFY(writeFile(src + "/xx/evil.txt", "up one level"));
        QVERIFY(writeFile(src + "/Xetc/abs.txt", "absolute"));
        QVERIFY(writeFile(src + "/good.txt", "fine"));
        // Together with the switch -ol below, the link is stored as a link entry and not as a copy
        // of the file it points to.
        QVERIFY(QFile::link("/etc/hostname", src + "/link"));
        // rar itself refuses to store "../" or a leading "/": the names are
        // stored harmless and then renamed inside the archive headers.
        QString out;
        QVERIFY2(
                runRar({"a", "-idq", "-m0", "-ol", dir.path() + "/bad.rar", "xx", "Xetc", "good.txt", "link"},
                       src, &out),
                qPrintable(out));
        QString error;
        QVERIFY2(patchRar5EntryName(dir.path() + "/bad.rar", "xx/evil.txt", "../evil.txt", &error) >= 1,
                 qPrintable(error));
        QVERIFY(patchRar5EntryName(dir.path() + "/bad.rar", "Xetc/abs.txt", "/etc/abs.txt") >= 1);

        QStringList files, unsafe;
        // The return value is left unchecked; what counts is that each file or link lands in the
        // right list. The folder entries xx and Xetc must appear in neither.
        RarFunctions::listFilesFromArchive(dir.path() + "/bad.rar", QString(), files, &unsafe);
        QCOMPARE(files, QStringList{"good.txt"});
        unsafe.sort();
        QCOMPARE(unsafe, (QStringList{"../evil.txt", "/etc/abs.txt", "link"}));
    }

    void unsafeEntryReason_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("isLink");
        QTest::addColumn<bool>("unsafe");
        QTest::newRow("plain") << "a.avi" << false << false;
        // A backslash counts as a separator, just like a slash, so the later rows with "..\" and a
        // leading "\" are refused as their slash forms are.
        QTest::newRow("inner folder") << "dir\\sub/a.avi" << false << false;
        // Two dots matter only as a whole path component; inside a longer name they are ordinary
        // characters.
        QTest::newRow("dots in a name") << "a..b/c...avi" << false << false;
        // The name is the same as in the plain row, so only the link flag can be the reason.
        QTest::newRow("link") << "a.avi" << true << true;
        QTest::newRow("parent slash") << "../a.avi" << false << true;
        QTest::newRow("parent backslash") << "dir\\..\\..\\a.avi" << false << true;
        QTest::newRow("parent at end") << "dir/.." << false << true;
        QTest::newRow("absolute") << "/etc/passwd" << false << true;
        QTest::newRow("absolute backslash") << "\\windows\\a" << false << true;
        QTest::newRow("drive") << "C:evil" << false << true;
        QTest::newRow("empty") << "" << false << true;
    }

    void unsafeEntryReason()
    {
        QFETCH(QString, name);
        QFETCH(bool, isLink);
        QFETCH(bool, unsafe);
        // An empty reason means that the entry may be used. Only whether there is a reason is
        // checked, so its wording can change freely.
        QCOMPARE(!RarFunctions::unsafeEntryReason(name, isLink).isEmpty(), unsafe);
    }

    void needsPassword_data()
    {
        QTest::addColumn<QStringList>("switches");
        QTest::addColumn<bool>("expected");
        QTest::newRow("plain") << QStringList{} << false;
        // -p encrypts the contents and leaves the names readable, while -hp encrypts the headers
        // too. Both have to be noticed without a password at hand.
        QTest::newRow("encrypted data") << QStringList{"-psecret"} << true;
        QTest::newRow("encrypted names") << QStringList{"-hpsecret"} << true;
        // 100000 stored bytes at -v60k make two volumes, so the folder holds more than one archive
        // file and the answer must still be right.
        QTest::newRow("encrypted data, volumes") << QStringList{"-psecret", "-v60k"} << true;
    }

    // Folders below a base are made; the base itself, or anything above
    // it, never: a working folder deleted while its set is read early does
    // not come back.
    void makeFoldersBelow_data()
    {
        QTest::addColumn<bool>("baseThere");
        QTest::addColumn<QString>("below");  // relative to the base; "<out>" for a path outside
        QTest::addColumn<bool>("made");
        QTest::newRow("nested below") << true << "a/b/c" << true;
        // An empty relative path stands for the base itself, which succeeds only because it exists
        // already; with the base deleted the same request must fail.
        QTest::newRow("already there") << true << "" << true;
        QTest::newRow("base deleted") << false << "a/b" << false;
        QTest::newRow("base deleted, base itself") << false << "" << false;
        QTest::newRow("outside the base") << true << "<out>" << false;
    }
    void makeFoldersBelow()
    {
        QFETCH(bool, baseThere);
        QFETCH(QString, below);
        QFETCH(bool, made);
        QTemporaryDir tmp;
        const QString work = tmp.path() + "/work";
        // The base lies two levels below work, so a call that made missing parents on its way
        // would bring work back, which the check on work further down would show.
        const QString base = work + "/.early/files";
        if (baseThere)
            QVERIFY(QDir().mkpath(base));
        const QString path = below == "<out>" ? tmp.path() + "/other/x" : below.isEmpty() ? base : base + "/" + below;
        QCOMPARE(RarFunctions::makeFoldersBelow(base, path), made);
        // The result must match the disk: true only if the folder is there afterwards, false only
        // if it is not.
        QCOMPARE(QFileInfo(path).isDir(), made);
        QCOMPARE(QFileInfo::exists(work), baseThere);
        QVERIFY(!QFileInfo::exists(tmp.path() + "/other"));
    }

    void needsPassword()
    {
        QFETCH(QStringList, switches);
        QFETCH(bool, expected);
        QTemporaryDir dir;
        QVERIFY(makeArchive(dir.path(), "arc.rar", {{"a.bin", randomBytes(100000, 3)}}, switches));
        // The unpacked sources go away, so that the folder examined holds nothing but the archive
        // or its volumes.
        QDir(dir.path() + "/src").removeRecursively();
        // The error text has to be cleared whether the answer is yes or no; "stale" would
        // otherwise remain and fail the check.
        QString error = "stale";
        QCOMPARE(RarFunctions::isArchiveNeedsPassword(dir.path(), error), expected);
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    // Two cases answer false without having looked into an archive. A missing folder clears the
    // error text, whereas a library that stays busy leaves it untouched.
    void needsPasswordMissingFolderAndBusyLibrary()
    {
        QString error = "stale";
        QVERIFY(!RarFunctions::isArchiveNeedsPassword("/nonexistent-gw-folder", error));
        QVERIFY(error.isEmpty());

        QTemporaryDir dir;
        QVERIFY(makeArchive(dir.path(), "arc.rar", {{"a.bin", "x"}}, {"-psecret"}));
        std::atomic<bool> locked{false};
        // The thread holds the library's mutex for 1600 ms. That has to be longer than the call is
        // willing to wait, or the call would get the lock and answer true.
        QThread* holder = QThread::create([&locked] {
            RarFunctions::unrarMutex.lock();
            locked = true;
            QThread::msleep(1600);
            RarFunctions::unrarMutex.unlock();
        });
        holder->start();
        // The call must not start before the other thread really holds the mutex; the flag is set
        // only after the lock was taken.
        QTRY_VERIFY_WITH_TIMEOUT(locked.load(), 5000);
        QElapsedTimer timer;
        timer.start();
        error = "unchanged";
        // The archive is encrypted, so false here means only that the call gave up. The elapsed
        // time shows that it waited at least 900 ms before doing so.
        QVERIFY(!RarFunctions::isArchiveNeedsPassword(dir.path(), error));
        QVERIFY(timer.elapsed() >= 900);
        QCOMPARE(error, QString("unchanged"));
        // The thread has to end before it is deleted, as destroying a running QThread aborts the
        // program. Its end also means that the mutex is free again.
        QVERIFY(holder->wait(10000));
        delete holder;
        // The same archive now gives true, which proves that the earlier false came from the held
        // mutex alone.
        QVERIFY(RarFunctions::isArchiveNeedsPassword(dir.path(), error));
    }

    // With encrypted headers not even the names can be read: without the password the listing
    // fails and stays empty, with it the inner name appears.
    void encryptedNamesNeedThePassword()
    {
        QTemporaryDir dir;
        QVERIFY(makeArchive(dir.path(), "arc.rar", {{"inner.avi", "video"}}, {"-hpsecret"}));
        QStringList files;
        QVERIFY(!RarFunctions::listFilesFromArchive(dir.path() + "/arc.rar", QString(), files));
        QVERIFY(files.isEmpty());
        QVERIFY(RarFunctions::listFilesFromArchive(dir.path() + "/arc.rar", "secret", files));
        QCOMPARE(files, QStringList{"inner.avi"});
    }

    void testPass_data()
    {
        QTest::addColumn<QStringList>("switches");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("damage");
        QTest::addColumn<bool>("expected");
        // The %1 marks where the volume's name goes. Which volume is named is not fixed, only that
        // some name ending in .rar follows the code.
        QTest::addColumn<QString>("errorText");  // expected first error, "" for none
        QTest::newRow("intact") << QStringList{"-v100k"} << QString() << false << true << QString();
        QTest::newRow("right password") << QStringList{"-psecret"} << "secret" << false << true << QString();
        QTest::newRow("names encrypted, right password")
                << QStringList{"-hpsecret"} << "secret" << false << true << QString();
        QTest::newRow("damaged volume")
                << QStringList{"-v100k"} << QString() << true << false << "ERAR_BAD_DATA %1";
        QTest::newRow("no password") << QStringList{"-psecret"} << QString() << false << false
                                     << "ERAR_MISSING_PASSWORD %1";
    }

    void testPass()
    {
        QFETCH(QStringList, switches);
        QFETCH(QString, password);
        QFETCH(bool, damage);
        QFETCH(bool, expected);
        QFETCH(QString, errorText);
        QTemporaryDir dir;
        QVERIFY(makeArchive(dir.path(), "t.rar",
                            {{"a.bin", randomBytes(150000, 4)}, {"b.bin", randomBytes(1000, 5)}}, switches,
                            {"a.bin", "b.bin"}));
        QString first = dir.path() + "/t.rar";
        QString damaged = first;
        // With -v rar numbers the volumes itself, so t.rar is never written and the set starts at
        // t.part1.rar. The damage goes into the second volume, which shows that the pass follows
        // the set.
        if (switches.contains("-v100k")) {
            first = dir.path() + "/t.part1.rar";
            damaged = dir.path() + "/t.part2.rar";
        }
        if (damage) {
            QByteArray data = readFile(damaged);
            QVERIFY(data.size() > 2000);
            // XOR with a value other than zero changes every one of the 16 bytes whatever they
            // held, so the random contents cannot leave the volume intact by chance.
            for (int i = 0; i < 16; ++i)
                data[200 + i] = char(data[200 + i] ^ 0x5A);
            QVERIFY(writeFile(damaged, data));
        }
        QStringList errors = {"stale"};
        QCOMPARE(RarFunctions::testArchivesFromFirstVolume(first, password, errors), expected);
        if (errorText.isEmpty()) {
            QVERIFY2(errors.isEmpty(), qPrintable(errors.join('|')));
        } else {
            QVERIFY2(!errors.isEmpty(), "a failed test pass must say why");
            // Filling %1 with nothing leaves "ERAR_BAD_DATA " or "ERAR_MISSING_PASSWORD ", with
            // the space at the end, as the required beginning.
            QVERIFY2(errors.first().startsWith(errorText.arg(QString())), qPrintable(errors.join('|')));
            QVERIFY2(errors.first().endsWith(".rar"), qPrintable(errors.first()));
        }
    }

    void extract_data()
    {
        // The kind chooses which archive extract() builds; for "hp" and "p" it is also the letters
        // of the rar switch.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("expected");
        QTest::addColumn<QString>("firstError");  // start of the first text, "" for none
        QTest::newRow("volumes, folders, any name") << "set" << QString() << true << QString();
        QTest::newRow("archive in a folder with any name")
                << "set in unicode folder" << QString() << true << QString();
        QTest::newRow("names encrypted") << "hp"
                                         << "secret" << true << QString();
        // An empty text column requires an empty error list even though the call fails: a wrong
        // password is told by the return value only.
        QTest::newRow("wrong password") << "p"
                                        << "wrong" << false << QString();
        QTest::newRow("damaged volume") << "damaged" << QString() << false << "ERAR_BAD_DATA ";
        // Skipping entries does not fail the extraction, so the result is true while the error
        // list still tells what was left out.
        QTest::newRow("unsafe entries skipped") << "unsafe" << QString() << true << "Skipped unsafe entry ";
        QTest::newRow("not an archive")
                << "fake" << QString() << false << "extractArchivesFromVolume error code  : ";
    }

    void extract()
    {
        QFETCH(QString, kind);
        QFETCH(QString, password);
        QFETCH(bool, expected);
        QFETCH(QString, firstError);
        QTemporaryDir dir;
        const QString tempBase = dir.path() + "/tempbase";
        AppConfiguration::getInstance()->setTempExtractPreview(tempBase);
        // Number 0 is taken before the extraction starts. The call has to work in a folder of its
        // own and may remove only that one, which the last check confirms.
        QVERIFY(writeFile(tempBase + "/Extract0/taken", "an earlier extraction's folder"));
        // Written as UTF-8 bytes, so the expected name does not depend on the compiler's source
        // encoding. With the C locale from initTestCase, a conversion through the locale would
        // lose these characters.
        const QString unicodeName = QString::fromUtf8("dir/f\xc3\xaate \xe2\x98\x83.txt");
        const QByteArray big = randomBytes(250000, 8);
        QString first = dir.path() + "/a.rar";
        QMap<QString, QByteArray> expectedFiles;
        if (kind.startsWith("set") || kind == "damaged") {
            const QString folder = kind.endsWith("unicode folder")
                                           ? dir.path() + QString::fromUtf8("/\xc3\xa9t\xc3\xa9 \xe2\x98\x83")
                                           : dir.path();
            QVERIFY(makeArchive(folder, "a.rar", {{"big.bin", big}, {unicodeName, "snow"}}, {"-v100k"},
                                {"big.bin", "dir"}));
            first = folder + "/a.part1.rar";
            expectedFiles = {{"big.bin", big}, {unicodeName, "snow"}};
            if (kind == "damaged") {
                QByteArray data = readFile(folder + "/a.part2.rar");
                for (int i = 300; i < 340; ++i)
                    data[i] = char(data[i] ^ 0x33);
                QVERIFY(writeFile(folder + "/a.part2.rar", data));
            }
        } else if (kind == "hp" || kind == "p") {
            // The switch is put together from the kind: "hp" gives "-hpsecret" and "p" gives
            // "-psecret".
            QVERIFY(makeArchive(dir.path(), "a.rar", {{"x.bin", big}}, {"-" + kind + "secret"}));
            expectedFiles = {{"x.bin", big}};
        } else if (kind == "unsafe") {
            const QString src = dir.path() + "/src";
            QVERIFY(writeFile(src + "/xx/evil.txt", "up"));
            QVERIFY(writeFile(src + "/good.txt", "fine"));
            // The link points to a file that does not exist, so anything written through it would
            // create "victim", which is looked for at the end.
            QVERIFY(QFile::link(dir.path() + "/victim", src + "/link"));
            QString out;
            QVERIFY2(runRar({"a", "-idq", "-m0", "-ol", first, "xx", "good.txt", "link"}, src, &out),
                     qPrintable(out));
            QVERIFY(patchRar5EntryName(first, "xx/evil.txt", "../evil.txt") >= 1);
            expectedFiles = {{"good.txt", "fine"}};
        } else {
            // Only the first four characters match a RAR signature, so the failure has to come
            // from opening the file.
            QVERIFY(writeFile(first, "Rar! but not really"));
        }

        // Neither dest nor inner exists yet; the call has to make both.
        const QString destination = dir.path() + "/dest/inner";
        QStringList errors = {"stale"};
        QCOMPARE(RarFunctions::extractArchivesFromVolume(first, password, destination, errors), expected);
        if (firstError.isEmpty())
            QVERIFY2(errors.isEmpty(), qPrintable(errors.join('|')));
        else
            QVERIFY2(!errors.isEmpty() && errors.first().startsWith(firstError),
                     qPrintable(errors.join('|')));

        if (expected) {
            for (auto it = expectedFiles.constBegin(); it != expectedFiles.constEnd(); ++it)
                QCOMPARE(readFile(destination + "/" + it.key()), it.value());
        } else {
            // A failed extraction must place none of the large payload, not even the part that was
            // read before the damage was met.
            QVERIFY(!QFileInfo::exists(destination + "/big.bin"));
            QVERIFY(!QFileInfo::exists(destination + "/x.bin"));
        }
        if (kind == "unsafe") {
            // One text for the renamed entry and one for the link; good.txt and the folder entry
            // xx give none.
            QCOMPARE(errors.size(), 2);
            QCOMPARE(QDir(destination).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
                     (QStringList{"good.txt", "xx"}));  // xx: the folder entry, now empty
            QVERIFY(QDir(destination + "/xx").isEmpty());
            // Seen from dest/inner, "../evil.txt" would land in dest. The next check looks one
            // level higher as well.
            QVERIFY(!QFileInfo::exists(dir.path() + "/dest/evil.txt"));
            QVERIFY(!QFileInfo::exists(dir.path() + "/evil.txt"));
            QVERIFY(!QFileInfo::exists(dir.path() + "/victim"));
        }
        // Only the earlier folder is left in the temporary base.
        QCOMPARE(QDir(tempBase).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList{"Extract0"});
    }

    // A numbered folder never reuses a taken name, not even a dangling link's,
    // and carries the marker the start-up clean-up looks for.
    void numberedFolderMarked()
    {
        QTemporaryDir dir;
        const QString base = dir.path() + "/base";
        QVERIFY(writeFile(base + "/Extract0/mine", "a user's folder"));
        // QFileInfo::exists follows links and calls a dangling one absent, so a check built on it
        // alone would take Extract1 for free. The expected answer is therefore Extract2.
        QVERIFY(QFile::link(dir.path() + "/nowhere", base + "/Extract1"));
        // The caller takes this mutex around the creation; the locker keeps it until the slot
        // ends.
        QMutexLocker locker(&RarFunctions::tempFolderMutex);
        QString tried;
        const QString folder = RarFunctions::createNumberedFolder(base, "Extract", &tried);
        QCOMPARE(folder, QFileInfo(base + "/Extract2").absoluteFilePath());
        QCOMPARE(tried, folder);
        QVERIFY(TempFolderMark::isProgramMade(folder));
        // The mask 0x0077 covers the permission bits of the group and of others. None may be set,
        // so the folder is open to its owner alone.
        QCOMPARE(QFile::permissions(folder) & 0x0077, QFileDevice::Permissions());
        QVERIFY(!TempFolderMark::isProgramMade(base + "/Extract0"));
        // Creating a folder or marker through the dangling link would have made its target appear.
        QVERIFY(!QFileInfo::exists(dir.path() + "/nowhere"));
    }

    // What the destination already holds stays as it is; the archive's files
    // take the clean-up's collision names beside it.
    void extractKeepsFilesAlreadyThere()
    {
        QTemporaryDir dir;
        const QString tempBase = dir.path() + "/tempbase";
        // The singleton may still name the base of an earlier test, whose temporary folder is
        // already deleted, so this test sets its own.
        AppConfiguration::getInstance()->setTempExtractPreview(tempBase);
        const QByteArray movie = randomBytes(6000, 41);
        const QByteArray notes = randomBytes(500, 42);
        QVERIFY(makeArchive(dir.path(), "a.rar", {{"movie.avi", movie}, {"sub/notes.txt", notes}}, {},
                            {"movie.avi", "sub"}));
        const QString destination = dir.path() + "/dest";
        QVERIFY(writeFile(destination + "/movie.avi", "the user's movie"));
        QVERIFY(writeFile(destination + "/sub/notes.txt", "the user's notes"));

        QStringList errors;
        // A name already taken is no failure: the call returns true and the error list stays
        // empty.
        QVERIFY(RarFunctions::extractArchivesFromVolume(dir.path() + "/a.rar", QString(), destination,
                                                        errors));
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join('|')));
        QCOMPARE(readFile(destination + "/movie.avi"), QByteArray("the user's movie"));
        QCOMPARE(readFile(destination + "/sub/notes.txt"), QByteArray("the user's notes"));
        // The number goes before the extension, movie.avi becoming movie1.avi. The existing folder
        // sub is shared, and only the file inside it gets a new name.
        QCOMPARE(readFile(destination + "/movie1.avi"), movie);
        QCOMPARE(readFile(destination + "/sub/notes1.txt"), notes);
        // The numbered folder and its marker are gone.
        QCOMPARE(QDir(tempBase).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList());
    }

    // A code with a text gives the constant's name, followed by a space and the volume if one is
    // passed. A code without a text gives an empty string even when a volume is passed, so callers
    // never get a bare file name.
    void errorTexts()
    {
        QCOMPARE(RarFunctions::errorCodeText(12), QString("ERAR_BAD_DATA"));
        QCOMPARE(RarFunctions::errorCodeText(22, "v.rar"), QString("ERAR_MISSING_PASSWORD v.rar"));
        QVERIFY(RarFunctions::errorCodeText(10).isEmpty());
        QVERIFY(RarFunctions::errorCodeText(23, "x").isEmpty());
    }
};

// The guiless main creates a QCoreApplication, so the tests run without a display. The moc file is
// included after the class because its generated code needs the full definition.
QTEST_GUILESS_MAIN(TestRarFunctions)
#include "tst_rarfunctions.moc"
