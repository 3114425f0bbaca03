// The post-processing journal's updates: whole, and never lost when threads
// of the program write one journal at the same time.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <memory>

#include "engine/JobJournal.h"

class TestJobJournal : public QObject
{
    Q_OBJECT

private slots:
    // Two threads, as the chain and a worker do, each changing its own field
    // of one journal many times over, interleaved: at the end every change of
    // both is there.
    void concurrentUpdatesAllKept()
    {
        QTemporaryDir dir;
        const QString work = dir.path() + "/job";
        QVERIFY(QDir().mkpath(work));
        const int rounds = 300;
        std::atomic<int> failures{0};
        std::atomic<bool> go{false};
        const auto writer = [&](bool placedSide) {
            while (!go)
                QThread::yieldCurrentThread();
            for (int i = 0; i < rounds; ++i) {
                const bool ok = JobJournal::update(work, [placedSide, i](JobJournal& journal) {
                    if (placedSide) {
                        journal.placed << QString::number(i);
                    } else {
                        JobJournal::Entry entry;
                        entry.path = QString::number(i);
                        entry.inode = quint64(i) + 1;
                        journal.originals << entry;
                        journal.vouched = true;
                    }
                    return true;
                });
                if (!ok)
                    ++failures;
            }
        };
        std::unique_ptr<QThread> a(QThread::create(writer, true));
        std::unique_ptr<QThread> b(QThread::create(writer, false));
        a->start();
        b->start();
        go = true;
        QVERIFY(a->wait(60000));
        QVERIFY(b->wait(60000));
        QCOMPARE(failures.load(), 0);

        JobJournal journal;
        QVERIFY(journal.load(work));
        QCOMPARE(journal.placed.size(), rounds);
        QCOMPARE(journal.originals.size(), rounds);
        for (int i = 0; i < rounds; ++i) {
            QCOMPARE(journal.placed.at(i), QString::number(i));
            QCOMPARE(journal.originals.at(i).inode, quint64(i) + 1);
        }
        QVERIFY(journal.vouched);
    }

    // A change that changes nothing writes nothing (no journal appears), and
    // a folder with nowhere to keep a journal is an error, not a success.
    void unchangedOrNowhere()
    {
        QTemporaryDir dir;
        const QString work = dir.path() + "/job";
        QVERIFY(JobJournal::update(work, [](JobJournal&) { return false; }));
        QVERIFY(!QFile::exists(JobJournal::pathFor(work)));

        QVERIFY(JobJournal::update(work, [](JobJournal& journal) {
            journal.stage = JobJournal::Stage::Ended;
            return true;
        }));
        JobJournal journal;
        QVERIFY(journal.load(work));
        QCOMPARE(int(journal.stage), int(JobJournal::Stage::Ended));

        QString error;
        QVERIFY(!JobJournal::update(
                "/", [](JobJournal&) { return true; }, &error));
        QVERIFY(!error.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestJobJournal)
#include "tst_jobjournal.moc"
