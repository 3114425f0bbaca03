// A move of a job's files to a new destination killed (SIGKILL, in a child
// process) at a chosen point, then run again as the restart runs it: from
// the old folder to the folder its journal noted, knowing nothing else. It
// ends with each of the job's files in the new folder exactly once, byte for
// byte, nothing of a cut copy left and the user's files untouched; or, when
// the new folder cannot take them any more, with every one of them back in
// the old folder and the note gone.
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

#include "DiesByKill.h"
#include "TestFiles.h"
#include "TestFixtures.h"
#include "engine/JobJournal.h"
#include "postprocess/NoReplaceMove.h"
#include "postprocess/ThreadRelocate.h"

using TestFiles::readFile;
using TestFiles::filesBelow;
using TestFiles::writeFile;

namespace {

// Runs the worker on the calling thread: a forked child has no other.
class Relocate : public ThreadRelocate
{
public:
    void runHere() { run(); }
};

}  // namespace

class TestRelocateResume : public QObject
{
    Q_OBJECT

private slots:
    void cleanup()
    {
        NoReplaceMove::setCopyAlwaysForTesting(false);
        NoReplaceMove::setCopyStepForTesting(nullptr);
    }

    void killedThenResumed_data()
    {
        QTest::addColumn<int>("killAfter");  // files moved when the kill falls (3: after the last)
        // Copies across file systems, killed at this step ("none": at
        // killAfter as for renames); "": renames.
        QTest::addColumn<QString>("copyStep");
        QTest::addColumn<bool>("blocked");  // the new folder cannot take the sub-folder at the resume

        // clang-format off
        QTest::newRow("before the first file") << 0 << "" << false;
        QTest::newRow("after one file") << 1 << "" << false;
        QTest::newRow("after two files") << 2 << "" << false;
        QTest::newRow("after the last file") << 3 << "" << false;
        QTest::newRow("copy cut half-way") << 1 << "writing" << false;
        QTest::newRow("copy named, its source not yet gone") << 1 << "named" << false;
        QTest::newRow("copies, after the last file") << 3 << "none" << false;
        QTest::newRow("after one file, then blocked") << 1 << "" << true;
        QTest::newRow("copy named, then blocked") << 1 << "named" << true;
        // clang-format on
    }

    void killedThenResumed()
    {
        QFETCH(int, killAfter);
        QFETCH(QString, copyStep);
        QFETCH(bool, blocked);
        const bool copies = !copyStep.isEmpty();

        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString oldFolder = root.filePath("Old/Job");
        const QString newBase = root.filePath("New");
        const QString newFolder = newBase + "/Job";
        const QString work = root.filePath("Download/Job");
        QVERIFY(QDir().mkpath(root.filePath("Download")));

        const QMap<QString, QByteArray> ours{{"a.bin", TestFixtures::randomBytes(300 * 1024, 1)},
                                             {"b.bin", TestFixtures::randomBytes(900 * 1024, 2)},
                                             {"sub/c.txt", "the job's notes\n"}};
        QStringList placed;
        for (auto it = ours.cbegin(); it != ours.cend(); ++it) {
            QVERIFY(writeFile(oldFolder + "/" + it.key(), it.value()));
            placed << oldFolder + "/" + it.key();
        }
        // The user's: one beside ours in the old folder, one at a name of
        // ours in the new one.
        QVERIFY(writeFile(oldFolder + "/user.txt", "the user's file\n"));
        QVERIFY(writeFile(newFolder + "/b.bin", "the user's b.bin\n"));
        // The journal as the end of the post-processing leaves it.
        QVERIFY(JobJournal::update(work, [](JobJournal& journal) {
            journal.stage = JobJournal::Stage::Ended;
            journal.success = true;
            return true;
        }));

        NoReplaceMove::setCopyAlwaysForTesting(copies);
        const bool died = diesByKill([&] {
            int moved = 0;
            if (copies && copyStep != QLatin1String("none")) {
                NoReplaceMove::setCopyStepForTesting([&](const char* step, const QByteArray&) {
                    if (moved == killAfter && copyStep == QLatin1String(step))
                        ::raise(SIGKILL);
                });
            }
            Relocate move;
            move.fromFolder = oldFolder;
            move.toFolder = newFolder;
            move.toBase = newBase;
            move.removeEmptiedFrom = true;
            move.workFolder = work;
            move.placedFiles = placed;
            move.beforeFileForTesting = [&](int done) {
                moved = done;
                if (done == killAfter && (!copies || copyStep == QLatin1String("none")))
                    ::raise(SIGKILL);
            };
            move.runHere();
        });
        QVERIFY(died);
        NoReplaceMove::setCopyStepForTesting(nullptr);

        // What the restart knows: the old folder from the queue record, the
        // new one from the note.
        JobJournal journal;
        QVERIFY(journal.load(work));
        QVERIFY(journal.move.pending());
        QCOMPARE(journal.move.to, newFolder);
        QCOMPARE(journal.move.files.size(), ours.size());
        if (blocked)
            QVERIFY(writeFile(newFolder + "/sub", "a file where the folder goes\n"));

        Relocate again;
        again.fromFolder = oldFolder;
        again.toFolder = journal.move.to;
        again.toBase = journal.move.base;
        again.workFolder = work;
        again.runHere();
        QVERIFY(again.resumed());
        QCOMPARE(again.relocated(), !blocked);
        QVERIFY2(again.strayFiles().isEmpty(), qPrintable(again.strayFiles().join(' ')));

        QMap<QString, QByteArray> inNew{{"b.bin", "the user's b.bin\n"}};
        QMap<QString, QByteArray> inOld{{"user.txt", "the user's file\n"}};
        JobJournal after;
        QVERIFY(after.load(work));
        if (blocked) {
            inNew.insert("sub", "a file where the folder goes\n");
            inOld.insert(ours);
            QCOMPARE(again.errorText(),
                     QStringLiteral("cannot create %1/sub: Not a directory").arg(newFolder));
            // Back in the old folder: a later start must not move them.
            QVERIFY(!after.move.pending());
        } else {
            inNew.insert("a.bin", ours.value("a.bin"));
            inNew.insert("b1.bin", ours.value("b.bin"));
            inNew.insert("sub/c.txt", ours.value("sub/c.txt"));
            QStringList landed = again.movedFiles();
            landed.sort();
            QCOMPARE(landed,
                     QStringList({newFolder + "/a.bin", newFolder + "/b1.bin", newFolder + "/sub/c.txt"}));
            // It goes with the journal, once the queue record is gone.
            QVERIFY(after.move.pending());
            QVERIFY(!QFileInfo::exists(oldFolder + "/sub"));
        }
        QCOMPARE(filesBelow(newFolder), inNew);
        QCOMPARE(filesBelow(oldFolder), inOld);
        QVERIFY(after.copying.isEmpty());
    }

    // A move whose journal can be neither read nor written moves nothing.
    void unnotedMoveMovesNothing()
    {
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QString oldFolder = root.filePath("Old/Job");
        const QString newFolder = root.filePath("New/Job");
        QVERIFY(writeFile(oldFolder + "/a.bin", "ours"));
        // The journal's folder is a file: nothing can be written there.
        QVERIFY(writeFile(root.filePath("Download"), "not a folder"));
        Relocate move;
        move.fromFolder = oldFolder;
        move.toFolder = newFolder;
        move.toBase = root.filePath("New");
        move.workFolder = root.filePath("Download/Job");
        move.placedFiles = QStringList{oldFolder + "/a.bin"};
        move.runHere();
        QVERIFY(!move.relocated());
        QVERIFY(!move.errorText().isEmpty());
        QCOMPARE(filesBelow(oldFolder), (QMap<QString, QByteArray>{{"a.bin", "ours"}}));
        QVERIFY(!QFileInfo::exists(newFolder));
    }
};

QTEST_GUILESS_MAIN(TestRelocateResume)
#include "tst_relocateresume.moc"
