// The certificates the user trusts per server: kept in files of their own
// beside the server records, whose bytes they never change, and gone with
// their server.
#include "app/AppConfiguration.h"
#include "engine/NntpServer.h"
#include "engine/ServersConfiguration.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// 32 raw bytes, the form pinnedCertificate holds. The pin files written by hand below carry the
// same digest as 64 hex digits.
QByteArray digestOf(const char* text)
{
    return QCryptographicHash::hash(text, QCryptographicHash::Sha256);
}

QByteArray fileBytes(const QString& path)
{
    // A missing file and an empty one both give an empty array, so a caller has to check size or
    // existence where the difference matters.
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

NntpServer* addSample(ServersConfiguration& store, const QString& nick, const QByteArray& pin)
{
    NntpServer s;
    s.nickname = nick;
    s.serverAddress = QStringLiteral("news.example.invalid");
    s.serverPort = 563;
    s.isSsl = true;
    s.pinnedCertificate = pin;
    // The local server ends with this function. What callers get is the store's own copy, found by
    // the id that addServer returned, so a change made through the pointer reaches the next save.
    return store.findLast(store.addServer(&s));
}

}  // namespace

// Each test saves with one store and then loads the same folder into a fresh one, so the trust it
// checks comes from the disk and not from memory.
class TestServerPins : public QObject
{
    Q_OBJECT

    QTemporaryDir program;

private slots:
    // Qt Test calls this before the first test, so the variable is set before any of them asks
    // AppConfiguration for its key. The directory is a member because it has to last for all
    // tests.
    void initTestCase()
    {
        QVERIFY(program.isValid());
        qputenv("GRAVELWICK_PROGRAM_DIR", program.path().toLocal8Bit());
    }

    void roundTripKeepsRecordBytes()
    {
        QTemporaryDir dir;
        ServersConfiguration store;
        store.setServersFolder(dir.path());
        NntpServer* pinned = addSample(store, QStringLiteral("A"), digestOf("cert-a"));
        NntpServer* plain = addSample(store, QStringLiteral("B"), QByteArray());
        QVERIFY(pinned && plain);
        QCOMPARE(pinned->pinnedCertificate, digestOf("cert-a"));  // addServer copies it
        QVERIFY2(store.saveServers(), qPrintable(store.getLastError()));

        // The record is exactly what it is without a pin.
        const QString record = dir.filePath(QStringLiteral("Server_%1").arg(pinned->id));
        // A copy that differs from the stored server only in its pin. Encoded with the same key
        // and IV it must match the file byte for byte, so a pin that leaked into the record would
        // show.
        NntpServer bare;
        bare.copyFrom(*pinned);
        bare.pinnedCertificate.clear();
        QString error;
        const QByteArray expected = ServersConfiguration::encodeRecord(
                bare, AppConfiguration::getInstance()->getServerRecordKey(),
                AppConfiguration::getInstance()->getServerRecordIv(), &error);
        QCOMPARE(fileBytes(record).size(), ServersConfiguration::RecordSize);
        QCOMPARE(fileBytes(record), expected);
        // A server that trusts nothing gets no pin file, not an empty one.
        QVERIFY(!QFile::exists(store.getPinsFolder() + QStringLiteral("/Server_%1").arg(plain->id)));

        ServersConfiguration reloaded;
        reloaded.setServersFolder(dir.path());
        reloaded.loadServers();
        QCOMPARE(reloaded.getServers().size(), 2);
        QCOMPARE(reloaded.findLast(pinned->id)->pinnedCertificate, digestOf("cert-a"));
        QVERIFY(reloaded.findLast(plain->id)->pinnedCertificate.isEmpty());
    }

    void droppedAndRemovedPinsGo()
    {
        QTemporaryDir dir;
        ServersConfiguration store;
        store.setServersFolder(dir.path());
        NntpServer* a = addSample(store, QStringLiteral("A"), digestOf("cert-a"));
        NntpServer* b = addSample(store, QStringLiteral("B"), digestOf("cert-b"));
        // Copied now, because the pointers are not to be used once their server has been removed.
        const quint32 idA = a->id;
        const quint32 idB = b->id;
        QVERIFY(store.saveServers());
        const QString pinA = store.getPinsFolder() + QStringLiteral("/Server_%1").arg(idA);
        const QString pinB = store.getPinsFolder() + QStringLiteral("/Server_%1").arg(idB);
        QVERIFY(QFile::exists(pinA) && QFile::exists(pinB));

        // The user forgot A's certificate: it must not be trusted again.
        a->pinnedCertificate.clear();
        QVERIFY(store.saveServers());
        QVERIFY(!QFile::exists(pinA));
        // Removal takes the pin file along at once, with no further save. Clearing a pin, as for A
        // above, reaches the disk only with saveServers.
        store.removeServer(int(idB));
        QVERIFY(!QFile::exists(pinB));

        ServersConfiguration reloaded;
        reloaded.setServersFolder(dir.path());
        reloaded.loadServers();
        QCOMPARE(reloaded.getServers().size(), 1);
        QVERIFY(reloaded.findLast(idA)->pinnedCertificate.isEmpty());
    }

    void leftoversTrustNothing()
    {
        QTemporaryDir dir;
        ServersConfiguration store;
        store.setServersFolder(dir.path());
        NntpServer* a = addSample(store, QStringLiteral("A"), QByteArray());
        QVERIFY(store.saveServers());
        // No server here has a pin, so the save need not have made the folder.
        QVERIFY(QDir().mkpath(store.getPinsFolder()));
        // A damaged pin file for A, and one left behind for an id to come.
        QFile bad(store.getPinsFolder() + QStringLiteral("/Server_%1").arg(a->id));
        QVERIFY(bad.open(QIODevice::WriteOnly));
        // Valid hex, but only two bytes of the 32 a digest has: the length must be checked as well
        // as the digits.
        bad.write("abcd");
        bad.close();
        const quint32 nextId = a->id + 1;
        QFile stale(store.getPinsFolder() + QStringLiteral("/Server_%1").arg(nextId));
        QVERIFY(stale.open(QIODevice::WriteOnly));
        // Well formed on purpose: a new server given this id would trust the old certificate after
        // the next load.
        stale.write(digestOf("old").toHex());
        stale.close();

        ServersConfiguration reloaded;
        reloaded.setServersFolder(dir.path());
        reloaded.loadServers();
        QVERIFY(reloaded.findLast(a->id)->pinnedCertificate.isEmpty());
        // A new server never takes over the leftover pin's id.
        NntpServer* added = addSample(reloaded, QStringLiteral("C"), QByteArray());
        // The file left in the pins folder has to keep its number from being handed out, although
        // no server record uses it.
        QVERIFY(added->id != nextId);
    }

    void damagedPinIsKeptAside_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        // 40 of 64 hex digits, which would decode cleanly to 20 bytes.
        QTest::newRow("cut short") << digestOf("cert-a").toHex().left(40);
        QTest::newRow("not hex") << QByteArray("zz not a certificate digest at all, zz zz zz zz zz zz zz zz");
        // An empty pin file is damage too, and unlike a missing one it has to be set aside.
        QTest::newRow("empty") << QByteArray();
    }

    void damagedPinIsKeptAside()
    {
        QFETCH(QByteArray, bytes);
        QTemporaryDir dir;
        ServersConfiguration store;
        store.setServersFolder(dir.path());
        NntpServer* a = addSample(store, QStringLiteral("A"), digestOf("cert-a"));
        QVERIFY(store.saveServers());
        const QString pin = store.getPinsFolder() + QStringLiteral("/Server_%1").arg(a->id);
        {
            // The block closes the file, and so flushes it, before the next store loads the
            // folder.
            QFile damaged(pin);
            QVERIFY(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QCOMPARE(damaged.write(bytes), qint64(bytes.size()));
        }

        ServersConfiguration reloaded;
        reloaded.setServersFolder(dir.path());
        reloaded.loadServers();
        QVERIFY(reloaded.findLast(a->id)->pinnedCertificate.isEmpty());
        // The next save, which drops the pin of a server that trusts nothing,
        // leaves the damaged file's bytes where the user can find them.
        QVERIFY(reloaded.saveServers());
        QVERIFY(!QFile::exists(pin));
        // The part after "bad-" varies, so the file is looked up by pattern. Exactly one match
        // shows that the save neither lost the bytes nor copied them twice.
        const QStringList aside =
                QDir(store.getPinsFolder())
                        .entryList({QStringLiteral("Server_%1.bad-*").arg(a->id)}, QDir::Files);
        QCOMPARE(aside.size(), 1);
        QCOMPARE(fileBytes(store.getPinsFolder() + QLatin1Char('/') + aside.first()), bytes);

        // Set aside, it takes no server's place and trusts nothing.
        ServersConfiguration again;
        again.setServersFolder(dir.path());
        again.loadServers();
        // The record is untouched by all this: the server itself still loads, only its trust is
        // gone.
        QCOMPARE(again.getServers().size(), 1);
        QVERIFY(again.findLast(a->id)->pinnedCertificate.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestServerPins)
#include "tst_serverpins.moc"
