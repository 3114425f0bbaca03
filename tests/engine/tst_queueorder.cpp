// Moves, deletes and clears in the list keep the queue's order and records
// right across a restart without writing the records again: the records of
// NZBs that left go, the others stay as they are, and the order file keeps
// the list's order until a full rewrite brings the ids back in order.
#include "engine/NzbConfiguration.h"
#include "engine/NzbFiles.h"
#include "engine/NzbRecordCodec.h"
#include "engine/RecordFile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>

#include "NzbSample.h"

#include <sys/stat.h>

#include <memory>

using NzbSample::titled;

class TestQueueOrder : public QObject
{
    Q_OBJECT

private slots:
    void stepsKeepOrderAndRecords_data();
    void stepsKeepOrderAndRecords();
    void damagedOrderFileFallsBackToIds();
    void idGivenAgainGoesToTheEnd();
    void orderFileIsOwnerOnly();
    void newRecordsGoThroughTheWriter();
    void newIdSkipsRecordsStillQueued();
    void handedOverFileStaysWithoutItsRecord_data();
    void handedOverFileStaysWithoutItsRecord();
    void recordMadeAheadServesOnlyItsId();
};

namespace {

// Record file name to inode: a record written again gets a new one.
QHash<QString, quint64> recordInodes(const QString& folder)
{
    QHash<QString, quint64> out;
    const QDir dir(folder);
    for (const QString& name : dir.entryList(QDir::Files, QDir::Name)) {
        struct stat st;
        if (::stat(QFile::encodeName(dir.filePath(name)).constData(), &st) == 0)
            out.insert(name, quint64(st.st_ino));
    }
    return out;
}

QStringList titles(const QList<NzbFiles*>& nzbs)
{
    QStringList out;
    for (const NzbFiles* n : nzbs)
        out << n->title;
    return out;
}

}  // namespace

// Steps on a queue of a b c d e f, as the list does them:
//   "top X" "up X" "down X" "bottom X"   a move, ids renumbered by place
//   "delete X"   the NZB is deleted (flag set, out of the list, renumbered)
//   "finish X"   it ends and its record goes (removeNzb), its row stays
//   "clear"      finished NZBs leave the list
//   "add X"      a new NZB is queued at the end
//   "restart"    a new store loads the folder; its NZBs are the list
//   "close"      the full rewrite of the close
//   "decode X"   a file of X decoded (its change log)
//   "edit X"     X's files changed (a file deleted): its whole record later
//   "no-order-file"  the ids alone give the order
void TestQueueOrder::stepsKeepOrderAndRecords_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("last to the top") << QStringList{"top f"} << QStringList{"f", "a", "b", "c", "d", "e"};
    QTest::newRow("moves, restart, moves") << QStringList{"top f", "down a", "restart", "bottom f", "up e"}
                                           << QStringList{"b", "a", "c", "e", "d", "f"};
    QTest::newRow("delete the first") << QStringList{"delete a"} << QStringList{"b", "c", "d", "e", "f"};
    QTest::newRow("delete after a move")
            << QStringList{"top e", "delete b", "restart", "delete e"} << QStringList{"a", "c", "d", "f"};
    QTest::newRow("finish and clear")
            << QStringList{"top d", "finish a", "finish d", "clear"} << QStringList{"b", "c", "e", "f"};
    QTest::newRow("add after moves") << QStringList{"top f", "add g", "restart", "top g", "add h"}
                                     << QStringList{"g", "f", "a", "b", "c", "d", "e", "h"};
    QTest::newRow("close after moves") << QStringList{"top f", "delete c", "close", "restart", "top e"}
                                       << QStringList{"e", "f", "a", "b", "d"};
    QTest::newRow("moved back in id order")
            << QStringList{"top f", "bottom f", "no-order-file"} << QStringList{"a", "b", "c", "d", "e", "f"};
    QTest::newRow("file decoded after a move")
            << QStringList{"top f", "decode f", "restart"} << QStringList{"f", "a", "b", "c", "d", "e"};
    // An ended NZB keeps its row: a file deleted from it or a late decode
    // must not give it a record again.
    QTest::newRow("ended, then a file deleted")
            << QStringList{"finish b", "edit b", "restart"} << QStringList{"a", "c", "d", "e", "f"};
    QTest::newRow("ended after a move, then decoded")
            << QStringList{"top e", "finish e", "decode e", "edit e", "clear"}
            << QStringList{"a", "b", "c", "d", "f"};
}

void TestQueueOrder::stepsKeepOrderAndRecords()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, expected);
    QTemporaryDir d;
    QVERIFY(d.isValid());
    std::vector<std::unique_ptr<NzbFiles>> owned;
    auto store = std::make_unique<NzbConfiguration>();
    store->setNzbFolder(d.path());
    QList<NzbFiles*> list;  // the download list
    auto add = [&](const QString& title) {
        owned.emplace_back(titled(title));
        QVERIFY(store->addNzb(owned.back().get()));
        list << owned.back().get();
    };
    for (const char* t : {"a", "b", "c", "d", "e", "f"})
        add(QString::fromLatin1(t));
    auto find = [&](const QString& title) -> NzbFiles* {
        for (NzbFiles* n : list)
            if (n->title == title)
                return n;
        return nullptr;
    };
    // What has a record: a finished NZB keeps its row until it is cleared.
    auto queued = [&]() {
        QList<NzbFiles*> out;
        for (NzbFiles* n : list)
            if (!n->isFinished())
                out << n;
        return out;
    };
    auto renumber = [&]() {
        for (int i = 0; i < list.size(); ++i)
            list[i]->id = i;
    };

    for (const QString& step : steps) {
        const QString op = step.section(' ', 0, 0);
        const QString arg = step.section(' ', 1);
        NzbFiles* nzb = find(arg);
        const QHash<QString, quint64> before = recordInodes(d.path());
        if (op == "top" || op == "up" || op == "down" || op == "bottom") {
            QVERIFY(nzb);
            const int at = list.indexOf(nzb);
            const int to = op == "top"      ? 0
                           : op == "bottom" ? list.size() - 1
                           : op == "up"     ? qMax(0, at - 1)
                                            : qMin(list.size() - 1, at + 1);
            list.move(at, to);
            renumber();
            QVERIFY(store->saveQueueOrder(list));
            store->flushWrites();
            // A move writes no record.
            QCOMPARE(recordInodes(d.path()), before);
        } else if (op == "delete") {
            QVERIFY(nzb);
            nzb->deleted = true;
            list.removeAll(nzb);
            renumber();
            QVERIFY(store->saveQueueOrder(list));
            store->flushWrites();
            // The others' records stay as they were.
            QHash<QString, quint64> after = recordInodes(d.path());
            for (auto it = after.cbegin(); it != after.cend(); ++it)
                QCOMPARE(it.value(), before.value(it.key()));
        } else if (op == "finish") {
            QVERIFY(nzb);
            nzb->setFinished(true);
            store->removeNzb(nzb);
        } else if (op == "clear") {
            QList<NzbFiles*> left;
            for (NzbFiles* n : list)
                if (!n->isFinished())
                    left << n;
            list = left;
            QVERIFY(store->saveQueueOrder(list));
        } else if (op == "add") {
            add(arg);
        } else if (op == "decode") {
            QVERIFY(nzb);
            // A file's new state goes to the record where it is.
            nzb->getFile(0)->setDecoded(true);
            QVERIFY(store->saveFileState(nzb, nzb->getFile(0)));
        } else if (op == "edit") {
            QVERIFY(nzb);
            // What deleting one of its files asks for.
            store->saveNzbLater(nzb);
        } else if (op == "no-order-file") {
            store->flushWrites();
            QVERIFY(!QFile::exists(store->orderPath()));
        } else if (op == "close") {
            QVERIFY(store->saveAllNzbs());
            QVERIFY(!QFile::exists(store->orderPath()));
        } else if (op == "restart") {
            store = std::make_unique<NzbConfiguration>();
            store->setNzbFolder(d.path());
            QCOMPARE(store->loadNzbs(), queued().size());
            QCOMPARE(titles(store->getQueuedNzbs()), titles(queued()));
            list = store->getQueuedNzbs();
            for (NzbFiles* n : list)
                owned.emplace_back(n);
        } else {
            QFAIL(qPrintable("unknown step " + step));
        }

        // What a start right now finds: the list, in its order, one record
        // and one backup each and nothing else.
        store->flushWrites();
        NzbConfiguration probe;
        probe.setNzbFolder(d.path());
        QCOMPARE(probe.loadNzbs(), queued().size());
        QVERIFY2(titles(probe.getQueuedNzbs()) == titles(queued()), qPrintable(step));
        if (op == "decode" && !nzb->isFinished()) {
            bool decoded = false;
            for (const NzbFiles* n : probe.getQueuedNzbs())
                decoded = decoded || (n->title == arg && n->getFile(0)->decoded);
            QVERIFY(decoded);
        }
        qDeleteAll(probe.getQueuedNzbs());
        QStringList names = QDir(d.path()).entryList(QDir::Files);
        names = names.filter(QRegularExpression("^Nzb_[0-9]+(\\.rec)?$"));
        QCOMPARE(names.size(), 2 * queued().size());
        for (const QString& name : names) {
            if (!name.endsWith(".rec"))
                QVERIFY2(names.contains(name + ".rec"), qPrintable(name));
        }
    }
    QCOMPARE(titles(list), expected);
}

void TestQueueOrder::damagedOrderFileFallsBackToIds()
{
    QTemporaryDir d;
    std::vector<std::unique_ptr<NzbFiles>> owned;
    NzbConfiguration store;
    store.setNzbFolder(d.path());
    QList<NzbFiles*> list;
    for (const char* t : {"a", "b", "c"}) {
        owned.emplace_back(titled(QString::fromLatin1(t)));
        QVERIFY(store.addNzb(owned.back().get()));
        list << owned.back().get();
    }
    list.move(2, 0);
    QVERIFY(store.saveQueueOrder(list));
    store.flushWrites();
    QFile order(store.orderPath());
    QVERIFY(order.open(QIODevice::ReadWrite));
    QVERIFY(order.seek(6));
    QVERIFY(order.write("\x7f", 1) == 1);
    order.close();

    NzbConfiguration again;
    again.setNzbFolder(d.path());
    QCOMPARE(again.loadNzbs(), 3);
    QCOMPARE(titles(again.getQueuedNzbs()), (QStringList{"a", "b", "c"}));
    QVERIFY(!QFile::exists(store.orderPath()));
    qDeleteAll(again.getQueuedNzbs());
}

// The NZB with the highest record id leaves; after a restart the next one
// queued is given that id again and must come last, not where the order
// file kept the one that left.
void TestQueueOrder::idGivenAgainGoesToTheEnd()
{
    QTemporaryDir d;
    std::vector<std::unique_ptr<NzbFiles>> owned;
    {
        NzbConfiguration store;
        store.setNzbFolder(d.path());
        QList<NzbFiles*> list;
        for (const char* t : {"a", "b", "c"}) {
            owned.emplace_back(titled(QString::fromLatin1(t)));
            QVERIFY(store.addNzb(owned.back().get()));
            list << owned.back().get();
        }
        list.move(2, 0);  // c a b: c's record has the highest id
        for (int i = 0; i < list.size(); ++i)
            list[i]->id = i;
        QVERIFY(store.saveQueueOrder(list));
        list.first()->setFinished(true);
        store.removeNzb(list.first());
    }
    NzbConfiguration store;
    store.setNzbFolder(d.path());
    QCOMPARE(store.loadNzbs(), 2);
    QCOMPARE(titles(store.getQueuedNzbs()), (QStringList{"a", "b"}));
    for (NzbFiles* n : store.getQueuedNzbs())
        owned.emplace_back(n);
    owned.emplace_back(titled("d"));
    QVERIFY(store.addNzb(owned.back().get()));
    QCOMPARE(owned.back()->id, 2);
    store.flushWrites();

    NzbConfiguration again;
    again.setNzbFolder(d.path());
    QCOMPARE(again.loadNzbs(), 3);
    QCOMPARE(titles(again.getQueuedNzbs()), (QStringList{"a", "b", "d"}));
    qDeleteAll(again.getQueuedNzbs());
}

void TestQueueOrder::orderFileIsOwnerOnly()
{
    QTemporaryDir d;
    std::vector<std::unique_ptr<NzbFiles>> owned;
    NzbConfiguration store;
    store.setNzbFolder(d.path());
    QList<NzbFiles*> list;
    for (const char* t : {"a", "b"}) {
        owned.emplace_back(titled(QString::fromLatin1(t)));
        QVERIFY(store.addNzb(owned.back().get()));
        list << owned.back().get();
    }
    list.move(1, 0);
    QVERIFY(store.saveQueueOrder(list));
    store.flushWrites();
    struct stat st;
    QCOMPARE(::stat(QFile::encodeName(store.orderPath()).constData(), &st), 0);
    QCOMPARE(int(st.st_mode & 0777), 0600);
}

QTEST_GUILESS_MAIN(TestQueueOrder)
#include "tst_queueorder.moc"

// Queueing from the window hands the new record to the writer instead of
// syncing it on the caller's thread; a file removed after the writes (a
// handed-over NZB) goes once the records before it are on disk.
void TestQueueOrder::newRecordsGoThroughTheWriter()
{
    QTemporaryDir d;
    QTemporaryDir handOver;
    const QString handed = handOver.filePath(QStringLiteral("handed.nzb"));
    {
        QFile file(handed);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.write("<nzb/>") == 6);
    }
    std::vector<std::unique_ptr<NzbFiles>> owned;
    NzbConfiguration store;
    store.setNzbFolder(d.path());
    owned.emplace_back(titled(QStringLiteral("a")));
    QVERIFY(store.addNzb(owned.back().get()));  // written before it returns
    for (const char* t : {"b", "c"}) {
        owned.emplace_back(titled(QString::fromLatin1(t)));
        QVERIFY(store.addNzbLater(owned.back().get()));
    }
    QCOMPARE(owned.back()->id, 2);
    store.removeAfterWrites({handed}, store.recordOwner(owned.back().get()));
    store.flushWrites();
    QCOMPARE(store.writerRecordCount(), quint64(2));
    QVERIFY(!QFile::exists(handed));
    for (const auto& nzb : owned) {
        QVERIFY(QFile::exists(store.recordPath(nzb->id)));
        QVERIFY(QFile::exists(store.recordPath(nzb->id) + QStringLiteral(".rec")));
    }

    NzbConfiguration again;
    again.setNzbFolder(d.path());
    QCOMPARE(again.loadNzbs(), 3);
    QCOMPARE(titles(again.getQueuedNzbs()), (QStringList{"a", "b", "c"}));
    qDeleteAll(again.getQueuedNzbs());

    // A record on disk that this store did not write is not replaced: the
    // next NZB moves past it.
    QVERIFY(QFile::copy(store.recordPath(0), store.recordPath(3)));
    owned.emplace_back(titled(QStringLiteral("d")));
    QVERIFY(store.addNzbLater(owned.back().get()));
    QCOMPARE(owned.back()->id, 4);
    store.flushWrites();
    QCOMPARE(store.writerRecordCount(), quint64(3));
}

// A delete renumbers the list; an NZB added while the writer still holds the
// record of one listed after it must not be given that record's id, or its
// record replaces the other's.
void TestQueueOrder::newIdSkipsRecordsStillQueued()
{
    QTemporaryDir d;
    std::vector<std::unique_ptr<NzbFiles>> owned;
    NzbConfiguration store;
    store.setNzbFolder(d.path());
    QSemaphore gate;
    // The writer is busy (a slow disk) until the steps below are asked.
    store.performAfterWrites([&gate]() { gate.tryAcquire(1, 20000); });
    QList<NzbFiles*> list;
    for (const char* t : {"a", "b", "c"}) {
        owned.emplace_back(titled(QString::fromLatin1(t)));
        QVERIFY(store.addNzbLater(owned.back().get()));
        list << owned.back().get();
    }
    NzbFiles* first = list.takeFirst();
    first->deleted = true;
    for (int i = 0; i < list.size(); ++i)
        list[i]->id = i;
    const bool ordered = store.saveQueueOrder(list);
    owned.emplace_back(titled(QStringLiteral("d")));
    const bool added = store.addNzbLater(owned.back().get());
    list << owned.back().get();
    gate.release();
    store.flushWrites();
    QVERIFY(ordered);
    QVERIFY(added);
    QVERIFY(QFile::exists(store.recordPath(owned.back()->id)));

    NzbConfiguration again;
    again.setNzbFolder(d.path());
    QCOMPARE(again.loadNzbs(), 3);
    QCOMPARE(titles(again.getQueuedNzbs()), (QStringList{"b", "c", "d"}));
    qDeleteAll(again.getQueuedNzbs());
}

void TestQueueOrder::handedOverFileStaysWithoutItsRecord_data()
{
    // fault: the writer's write of the new record fails as a full disk does.
    // then: what comes after it: "" nothing, "written" the record is written
    // again (Play), "refused" written again and refused again, "removed" the
    // NZB leaves the queue first (deleted: its file goes with it).
    QTest::addColumn<bool>("fault");
    QTest::addColumn<bool>("named");
    QTest::addColumn<QString>("then");
    QTest::addColumn<bool>("kept");
    QTest::newRow("record written") << false << true << "" << false;
    QTest::newRow("record not written") << true << true << "" << true;
    QTest::newRow("no record named") << false << false << "" << true;
    QTest::newRow("record written later") << true << true << "written" << false;
    QTest::newRow("record refused again") << true << true << "refused" << true;
    QTest::newRow("removed before its record") << true << true << "removed" << false;
}

void TestQueueOrder::handedOverFileStaysWithoutItsRecord()
{
    QFETCH(bool, fault);
    QFETCH(bool, named);
    QFETCH(QString, then);
    QFETCH(bool, kept);
    QTemporaryDir d;
    QTemporaryDir handOver;
    const QString handed = handOver.filePath(QStringLiteral("handed.nzb"));
    {
        QFile file(handed);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.write("<nzb/>") == 6);
    }
    NzbConfiguration store;
    store.setNzbFolder(d.path());
    std::unique_ptr<NzbFiles> nzb(titled(QStringLiteral("a")));
    const QString record = store.recordPath(0);
    auto noFault = qScopeGuard([] { RecordFile::setWriteFault({}); });
    if (fault)
        RecordFile::setWriteFault([record](const QString& path) { return path == record; });
    QVERIFY(store.addNzbLater(nzb.get()));
    QCOMPARE(store.recordPath(nzb->id), record);
    store.removeAfterWrites({handed}, named ? store.recordOwner(nzb.get()) : 0);
    store.flushWrites();
    QCOMPARE(QFile::exists(record), !fault);
    QCOMPARE(store.getLastError().contains(record), fault);
    // Refused, the file is all there is of the NZB.
    QCOMPARE(QFile::exists(handed), fault || !named);
    if (then != "refused")
        RecordFile::setWriteFault({});
    if (then == "written" || then == "refused") {
        store.saveNzbLater(nzb.get());
        store.flushWrites();
        QCOMPARE(QFile::exists(record), then == "written");
    } else if (then == "removed") {
        store.removeNzb(nzb.get());
        store.flushWrites();
        // A later NZB given the same record does not take the file with it.
        std::unique_ptr<NzbFiles> next(titled(QStringLiteral("b")));
        QVERIFY(store.addNzbLater(next.get()));
        store.flushWrites();
        QCOMPARE(store.recordPath(next->id), record);
        QVERIFY(QFile::exists(record));
        store.removeNzb(next.get());
        store.flushWrites();
    }
    QCOMPARE(QFile::exists(handed), kept);
}

// Intake makes a new NZB's record off the window's thread for the id the
// store means to give it: the store writes that record only when the NZB
// gets that id, and makes its own otherwise (another NZB took the id).
void TestQueueOrder::recordMadeAheadServesOnlyItsId()
{
    QTemporaryDir d;
    NzbConfiguration store;
    store.setNzbFolder(d.path());
    std::unique_ptr<NzbFiles> a(titled(QStringLiteral("a")));
    std::unique_ptr<NzbFiles> b(titled(QStringLiteral("b")));
    const int id = store.newRecordId();
    auto ahead = [id](const NzbFiles& nzb) {
        QByteArray record = NzbRecordCodec::encode(nzb, id);
        record += QCryptographicHash::hash(record, QCryptographicHash::Md5);
        return record;
    };
    const QByteArray forA = ahead(*a);
    const QByteArray forB = ahead(*b);  // made for the same id: a takes it first
    QVERIFY(store.addNzbLater(a.get(), forA, id));
    QVERIFY(store.addNzbLater(b.get(), forB, id));
    QCOMPARE(a->id, id);
    QVERIFY(b->id != id);
    store.flushWrites();
    auto bytes = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    QCOMPARE(bytes(store.recordPath(a->id)), forA);
    // b's own record, under the id it got.
    QByteArray forOwnId = NzbRecordCodec::encode(*b, b->id);
    forOwnId += QCryptographicHash::hash(forOwnId, QCryptographicHash::Md5);
    QVERIFY(forOwnId != forB);
    QCOMPARE(bytes(store.recordPath(b->id)), forOwnId);

    NzbConfiguration again;
    again.setNzbFolder(d.path());
    QCOMPARE(again.loadNzbs(), 2);
    QCOMPARE(titles(again.getQueuedNzbs()), (QStringList{"a", "b"}));
    qDeleteAll(again.getQueuedNzbs());
}

