// Placing a job's files beside the user's, by renames and by copies across
// file systems (forced here through the test switch), and what a run killed
// half-way through a copy leaves for the run after it.
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "DiesByKill.h"
#include "TestFiles.h"
#include "TestFixtures.h"
#include "engine/JobJournal.h"
#include "postprocess/CopyRecord.h"
#include "postprocess/NoReplaceMove.h"

using namespace TestFixtures;
using TestFiles::writeFile;

namespace {

QStringList allEntries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// Hears the notes of the copies (hidden names as "<hidden>") and hands them
// on to the journal's record; in a child process it can die by SIGKILL at one
// of them, before or after the record heard it, as a kill would stop the run.
class KillingNotes : public CopyNotes
{
public:
    KillingNotes(const QString& workFolder, const QString& killAt) : record(workFolder), killAt(killAt) {}

    bool creating(const QString& hiddenPath) override { return note("creating", hiddenPath); }
    bool whole(const QString& hiddenPath) override { return note("whole", hiddenPath); }
    void gone(const QString& hiddenPath) override { note("gone", hiddenPath); }

    QStringList events;

private:
    bool note(const QString& what, const QString& hiddenPath)
    {
        const QString name = QFileInfo(hiddenPath).fileName();
        events << what + (name.startsWith(".gwpart-") ? QStringLiteral(" <hidden>") : QString(" " + name));
        if (killAt == what + ", before")
            ::raise(SIGKILL);
        bool written = true;
        if (what == "creating")
            written = record.creating(hiddenPath);
        else if (what == "whole")
            written = record.whole(hiddenPath);
        else
            record.gone(hiddenPath);
        if (killAt == what + ", after")
            ::raise(SIGKILL);
        return written;
    }

    CopyRecord record;
    QString killAt;
};

}  // namespace

class TestNoReplaceMove : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { NoReplaceMove::setCopyAlwaysForTesting(false); }

    // Renamed or copied, every file keeps its bytes, a taken name gets the
    // collision name, a folder merges, and nothing hidden stays behind.
    void placesBesideTheUsersFiles_data()
    {
        QTest::addColumn<bool>("copy");
        QTest::newRow("renamed") << false;
        QTest::newRow("copied across file systems") << true;
    }

    void placesBesideTheUsersFiles()
    {
        QFETCH(bool, copy);
        QTemporaryDir tmp;
        const QString staging = tmp.path() + "/staging";
        const QString work = tmp.path() + "/work";
        const QString dst = tmp.path() + "/dst";
        const QByteArray movie = randomBytes(3 * 1024 * 1024 + 17, 1);
        const QByteArray extra = randomBytes(5000, 2);
        QVERIFY(writeFile(staging + "/movie.mkv", movie));
        QVERIFY(writeFile(staging + "/sub/extra.nfo", extra));
        QVERIFY(writeFile(staging + "/empty", QByteArray()));
        QVERIFY(QFile::setPermissions(staging + "/empty", QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        QVERIFY(writeFile(dst + "/movie.mkv", "the user's"));
        QVERIFY(writeFile(dst + "/sub/keep.txt", "the user's too"));
        QVERIFY(QDir().mkpath(work));

        NoReplaceMove::setCopyAlwaysForTesting(copy);
        KillingNotes notes(work, QString());
        QStringList created;
        QStringList errors;
        QVERIFY(NoReplaceMove::moveIn(staging, dst, created, errors, {}, &notes));
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
        created.sort();
        QCOMPARE(created, (QStringList{dst + "/empty", dst + "/movie1.mkv", dst + "/sub/extra.nfo"}));
        QCOMPARE(allEntries(dst), (QStringList{"empty", "movie.mkv", "movie1.mkv", "sub"}));
        QCOMPARE(allEntries(dst + "/sub"), (QStringList{"extra.nfo", "keep.txt"}));
        QCOMPARE(readFile(dst + "/movie.mkv"), QByteArray("the user's"));
        QCOMPARE(readFile(dst + "/movie1.mkv"), movie);
        QCOMPARE(readFile(dst + "/sub/extra.nfo"), extra);
        QCOMPARE(readFile(dst + "/sub/keep.txt"), QByteArray("the user's too"));
        QCOMPARE(TestFiles::modeOf(dst + "/empty") & 0777, 0600);
        QCOMPARE(allEntries(staging), QStringList());
        // A copy notes each hidden file from before it exists to its end.
        const QStringList perFile = {"creating <hidden>", "whole <hidden>", "gone <hidden>"};
        QCOMPARE(notes.events, copy ? perFile + perFile + perFile : QStringList());
        JobJournal journal;
        QCOMPARE(journal.load(work), copy);
        QVERIFY(journal.copying.isEmpty());
        for (const QString& path : qAsConst(created)) {
            JobJournal::Entry entry;
            QVERIFY(JobJournal::identify(path, &entry));
            QCOMPARE(journal.owns(entry), copy);
        }
    }

    // A copy killed at each of its steps, then the run after it as the
    // extraction makes it (leftovers removed, then the same placement, with
    // what the journal knows as the job's own): the file ends byte for byte
    // under the one name it should have, beside the user's file of its name,
    // with no hidden file, no second copy, and a killed copy never left a
    // part-written file under a real name.
    void killedCopyFinishedByTheNextRun_data()
    {
        QTest::addColumn<QString>("killAt");
        QTest::newRow("name noted, file not made") << "creating, after";
        QTest::newRow("copy whole, not yet noted") << "whole, before";
        QTest::newRow("copy whole and noted, not renamed") << "whole, after";
        QTest::newRow("renamed, source not removed") << "gone, before";
        QTest::newRow("renamed and noted, source not removed") << "gone, after";
    }

    void killedCopyFinishedByTheNextRun()
    {
        QFETCH(QString, killAt);
        QTemporaryDir tmp;
        const QString staging = tmp.path() + "/staging";
        const QString work = tmp.path() + "/work";
        const QString dst = tmp.path() + "/dst";
        const QByteArray movie = randomBytes(3 * 1024 * 1024 + 5, 3);
        QVERIFY(writeFile(staging + "/movie.mkv", movie));
        QVERIFY(writeFile(dst + "/movie.mkv", "the user's"));
        QVERIFY(writeFile(dst + "/.gwpart-0123", "the user's hidden file"));
        QVERIFY(QDir().mkpath(work));
        NoReplaceMove::setCopyAlwaysForTesting(true);

        QVERIFY(diesByKill([&] {
            KillingNotes notes(work, killAt);
            QStringList created;
            QStringList errors;
            NoReplaceMove::moveIn(staging, dst, created, errors, {}, &notes);
        }));
        for (const QString& name : allEntries(dst)) {
            if (name != "movie.mkv" && !name.startsWith(".gwpart-"))
                QCOMPARE(readFile(dst + "/" + name), movie);
        }

        CopyRecord record(work);
        record.removeLeftovers();
        JobJournal journal;
        QVERIFY(journal.load(work));
        const NoReplaceMove::OwnCheck isOwn = [&journal](const FileIdentity& identity) {
            return journal.owns(identity);
        };
        QStringList created;
        QStringList errors;
        QVERIFY(NoReplaceMove::moveIn(staging, dst, created, errors, isOwn, &record));
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join('\n')));
        QCOMPARE(created, QStringList{dst + "/movie1.mkv"});
        QCOMPARE(allEntries(dst), (QStringList{".gwpart-0123", "movie.mkv", "movie1.mkv"}));
        QCOMPARE(readFile(dst + "/movie1.mkv"), movie);
        QCOMPARE(readFile(dst + "/movie.mkv"), QByteArray("the user's"));
        QCOMPARE(readFile(dst + "/.gwpart-0123"), QByteArray("the user's hidden file"));
        QCOMPARE(allEntries(staging), QStringList());
        QVERIFY(journal.load(work));
        QVERIFY(journal.copying.isEmpty());
    }

    // A file the job placed in an earlier run takes the new copy's place when
    // the journal knows it; a file of the user's of that name never does.
    void copyReplacesOnlyTheJobsOwnFile()
    {
        QTemporaryDir tmp;
        const QString staging = tmp.path() + "/staging";
        const QString dst = tmp.path() + "/dst";
        QVERIFY(writeFile(staging + "/a.bin", "new a"));
        QVERIFY(writeFile(staging + "/b.bin", "new b"));
        QVERIFY(writeFile(dst + "/a.bin", "cut sh"));  // ours, from a killed run
        QVERIFY(writeFile(dst + "/b.bin", "the user's b"));
        JobJournal::Entry ours;
        QVERIFY(JobJournal::identify(dst + "/a.bin", &ours));
        NoReplaceMove::setCopyAlwaysForTesting(true);
        QStringList created;
        QStringList errors;
        QVERIFY(NoReplaceMove::moveIn(staging, dst, created, errors, [&ours](const FileIdentity& identity) {
            return identity.sameObject(ours);
        }));
        created.sort();
        QCOMPARE(created, (QStringList{dst + "/a.bin", dst + "/b1.bin"}));
        QCOMPARE(allEntries(dst), (QStringList{"a.bin", "b.bin", "b1.bin"}));
        QCOMPARE(readFile(dst + "/a.bin"), QByteArray("new a"));
        QCOMPARE(readFile(dst + "/b.bin"), QByteArray("the user's b"));
        QCOMPARE(readFile(dst + "/b1.bin"), QByteArray("new b"));
    }
};

QTEST_GUILESS_MAIN(TestNoReplaceMove)
#include "tst_noreplacemove.moc"
