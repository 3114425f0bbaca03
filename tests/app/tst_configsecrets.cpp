#include <QDomDocument>
#include <QHash>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include "ProgramFolder.h"
#include "TestFiles.h"
#include "app/AppConfiguration.h"
#include "app/SecretText.h"
#include "platform/SecretStore.h"

namespace {

// A keyring that keeps its secrets in memory.
class FakeSecretStore : public SecretStore
{
public:
    bool isAvailable() override { return available; }
    bool readSecret(const QString& key, QString* value) override
    {
        ++reads;
        if (!available || !secrets.contains(key))
            return false;
        *value = secrets.value(key);
        return true;
    }
    bool writeSecret(const QString& key, const QString& value) override
    {
        ++writes;
        if (!available || failWrites)
            return false;
        secrets.insert(key, value);
        return true;
    }
    bool deleteSecret(const QString& key) override
    {
        secrets.remove(key);
        return available;
    }

    bool available = true;
    bool failWrites = false;
    int reads = 0;
    int writes = 0;
    QHash<QString, QString> secrets;
};

// A keyring whose writes wait for the test, as a real one waits for its
// daemon (or for the user to unlock it); at most 3 s.
class HeldSecretStore : public FakeSecretStore
{
public:
    bool writeSecret(const QString& key, const QString& value) override
    {
        writer = QThread::currentThread();
        entered.release();
        if (!release.tryAcquire(1, 3000))
            heldTooLong = true;
        return FakeSecretStore::writeSecret(key, value);
    }
    QSemaphore entered;
    QSemaphore release;
    QThread* writer = nullptr;
    bool heldTooLong = false;
};

const QString kMail = QStringLiteral("m@il pässwörd <&>");
const QString kProxy = QStringLiteral("proxy-secret-0123456789abcdef");  // 29 characters

// The text of <section><element> in the saved file.
QString elementText(const QString& path, const QString& section, const QString& element)
{
    QDomDocument doc;
    if (!doc.setContent(TestFiles::readFile(path)))
        return QStringLiteral("<unparsable>");
    return doc.documentElement().firstChildElement(section).firstChildElement(element).text();
}

}  // namespace

class TestConfigSecrets : public QObject
{
    Q_OBJECT

    QString programDir(QTemporaryDir& dir) { return dir.filePath(QStringLiteral("program")); }

    std::unique_ptr<AppConfiguration> loaded(const QString& program, SecretStore* keyring)
    {
        auto store = ProgramFolder::makeStore(program);
        store->setSecretStore(keyring);
        store->loadConfiguration();
        return store;
    }

private slots:
    // Without a keyring both passwords are written encrypted, never in clear,
    // in an owner-only file, and read back as typed.
    void encryptedWithoutKeyring()
    {
        QTemporaryDir dir;
        const QString program = programDir(dir);
        {
            auto store = loaded(program, nullptr);
            store->setMailPassword(kMail);
            store->setProxyPassword(kProxy);
            QVERIFY(store->saveConfiguration());
        }
        const QString path = ProgramFolder::configPathOf(program);
        const QByteArray file = TestFiles::readFile(path);
        QVERIFY(!file.contains(kMail.toUtf8()));
        QVERIFY(!file.contains("m@il"));
        QVERIFY(!file.contains(kProxy.toUtf8()));
        QVERIFY(elementText(path, QStringLiteral("Mail"), QStringLiteral("Mail_Password"))
                        .startsWith("gw-aes:"));
        QVERIFY(elementText(path, QStringLiteral("Proxy"), QStringLiteral("Password")).startsWith("gw-aes:"));
        QCOMPARE(TestFiles::modeOf(path), 0600);

        auto again = loaded(program, nullptr);
        QCOMPARE(again->getMailPassword(), kMail);
        QCOMPARE(again->getProxyPassword(), kProxy);
    }

    // A clear password of an older file is read once, and the file and its
    // last good copy are rewritten at once without it. The older file is the
    // settings file itself, or the good copy that takes the place of a
    // damaged settings file.
    void clearValueIsMigrated_data()
    {
        QTest::addColumn<bool>("keyring");
        QTest::addColumn<bool>("fromGoodCopy");
        QTest::newRow("to the encrypted form") << false << false;
        QTest::newRow("to the keyring") << true << false;
        QTest::newRow("good copy, to the encrypted form") << false << true;
        QTest::newRow("good copy, to the keyring") << true << true;
    }

    void clearValueIsMigrated()
    {
        QFETCH(bool, keyring);
        QFETCH(bool, fromGoodCopy);
        QTemporaryDir dir;
        const QString program = programDir(dir);
        const QString path = ProgramFolder::configPathOf(program);
        const QString goodCopy = path + QStringLiteral(".good");
        const QByteArray older = "<?xml version=\"1.0\"?>\n<Gravelwick_Plus>\n"
                                 " <Proxy><Enabled>1</Enabled><Login>me</Login><Password>" +
                                 kProxy.toUtf8() +
                                 "</Password></Proxy>\n"
                                 " <Mail><Mail_Server>smtp.example.org</"
                                 "Mail_Server><Mail_Password>m@il p&#228;ssw&#246;rd "
                                 "&lt;&amp;&gt;</Mail_Password></Mail>\n</Gravelwick_Plus>\n";
        if (fromGoodCopy) {
            QVERIFY(TestFiles::writeFile(goodCopy, older));
            QVERIFY(TestFiles::writeFile(path, "<?xml version=\"1.0\"?>\n<Gravelwick_Plus>\n <Auto>"));
        } else {
            QVERIFY(TestFiles::writeFile(path, older));
        }
        FakeSecretStore fake;
        auto store = loaded(program, keyring ? &fake : nullptr);
        QCOMPARE(store->getMailPassword(), kMail);
        QCOMPARE(store->getProxyPassword(), kProxy);
        QCOMPARE(store->wasRestoredFromGoodCopy(), fromGoodCopy);

        const QByteArray file = TestFiles::readFile(path);
        QVERIFY(!file.contains(kProxy.toUtf8()));
        QVERIFY(!file.contains("m@il"));
        // Nor does the last good copy keep them in clear.
        const QByteArray good = TestFiles::readFile(goodCopy);
        QVERIFY(!good.isEmpty());
        QVERIFY(!good.contains(kProxy.toUtf8()));
        QVERIFY(!good.contains("m@il"));
        QCOMPARE(elementText(path, QStringLiteral("Mail"), QStringLiteral("Mail_Server")),
                 QStringLiteral("smtp.example.org"));
        const QString form = keyring ? QStringLiteral("gw-keyring:") : QStringLiteral("gw-aes:");
        QVERIFY(elementText(path, QStringLiteral("Mail"), QStringLiteral("Mail_Password")).startsWith(form));
        QVERIFY(elementText(path, QStringLiteral("Proxy"), QStringLiteral("Password")).startsWith(form));
        QCOMPARE(TestFiles::modeOf(path), 0600);
        if (keyring) {
            QCOMPARE(fake.secrets.size(), 2);
            QVERIFY(fake.secrets.values().contains(kMail));
            QVERIFY(fake.secrets.values().contains(kProxy));
        }

        auto again = loaded(program, keyring ? &fake : nullptr);
        QCOMPARE(again->getMailPassword(), kMail);
        QCOMPARE(again->getProxyPassword(), kProxy);
    }

    // With a keyring the file only points at it; a run without the keyring
    // keeps pointing at it instead of losing the password; an emptied
    // password leaves the keyring too.
    void keyringEntries()
    {
        QTemporaryDir dir;
        const QString program = programDir(dir);
        const QString path = ProgramFolder::configPathOf(program);
        FakeSecretStore fake;
        {
            auto store = loaded(program, &fake);
            store->setMailPassword(kMail);
            QVERIFY(store->saveConfiguration());
            const int writes = fake.writes;
            QVERIFY(store->saveConfiguration());
            QCOMPARE(fake.writes, writes);  // an unchanged password is not written again
        }
        QCOMPARE(elementText(path, QStringLiteral("Mail"), QStringLiteral("Mail_Password")),
                 QStringLiteral("gw-keyring:"));
        QVERIFY(!TestFiles::readFile(path).contains("m@il"));

        fake.available = false;
        {
            auto store = loaded(program, &fake);
            QCOMPARE(store->getMailPassword(), QString());
            QVERIFY(store->saveConfiguration());
        }
        QCOMPARE(elementText(path, QStringLiteral("Mail"), QStringLiteral("Mail_Password")),
                 QStringLiteral("gw-keyring:"));

        fake.available = true;
        {
            auto store = loaded(program, &fake);
            QCOMPARE(store->getMailPassword(), kMail);
            store->setMailPassword(QString());
            QVERIFY(store->saveConfiguration());
        }
        QCOMPARE(elementText(path, QStringLiteral("Mail"), QStringLiteral("Mail_Password")), QString());
        QVERIFY(fake.secrets.isEmpty());
    }

    // A keyring that refuses the write: the file gets the encrypted form.
    void keyringWriteFails()
    {
        QTemporaryDir dir;
        const QString program = programDir(dir);
        FakeSecretStore fake;
        fake.failWrites = true;
        auto store = loaded(program, &fake);
        store->setProxyPassword(kProxy);
        QVERIFY(store->saveConfiguration());
        const QString path = ProgramFolder::configPathOf(program);
        QVERIFY(elementText(path, QStringLiteral("Proxy"), QStringLiteral("Password")).startsWith("gw-aes:"));
        auto again = loaded(program, nullptr);
        QCOMPARE(again->getProxyPassword(), kProxy);
    }

    // A save hands the password to the keyring on its own thread and without
    // holding the settings: the window neither waits for the keyring nor
    // blocks on a setting it reads meanwhile.
    void keyringWriteLeavesTheCallerFree()
    {
        QTemporaryDir dir;
        const QString program = programDir(dir);
        const QString path = ProgramFolder::configPathOf(program);
        HeldSecretStore keyring;
        auto store = loaded(program, &keyring);
        store->setMailPassword(kMail);
        store->setMailServer(QStringLiteral("smtp.example.org"));
        bool done = false;
        bool saved = false;
        store->saveConfigurationInBackground(this, [&](bool ok, const QString&) {
            done = true;
            saved = ok;
        });
        QVERIFY(keyring.entered.tryAcquire(1, 5000));
        // The call came back while the keyring still held the write.
        QVERIFY(!keyring.heldTooLong);
        QVERIFY(keyring.writer != QThread::currentThread());
        // Settings read meanwhile, here and on another thread, do not wait.
        QCOMPARE(store->getMailPassword(), kMail);
        QString readElsewhere;
        QThread* reader = QThread::create([&] { readElsewhere = store->getMailServer(); });
        reader->start();
        QVERIFY(reader->wait(2000));
        delete reader;
        QCOMPARE(readElsewhere, QStringLiteral("smtp.example.org"));
        QVERIFY(!done);
        keyring.release.release();
        QTRY_VERIFY_WITH_TIMEOUT(done, 5000);
        QVERIFY(saved);
        QVERIFY(!keyring.heldTooLong);
        QCOMPARE(elementText(path, QStringLiteral("Mail"), QStringLiteral("Mail_Password")),
                 QStringLiteral("gw-keyring:"));
        QCOMPARE(keyring.secrets.values(), QStringList{kMail});
        auto again = loaded(program, &keyring);
        QCOMPARE(again->getMailPassword(), kMail);
    }

    // A password the record key cannot decipher (the key element damaged
    // by hand, or another key's file copied in) is no password typed in
    // clear: it is kept as it stands until the user types a new one, and
    // comes back once the key is right again.
    void undecipherablePasswordIsKeptAsItStands_data()
    {
        QTest::addColumn<QString>("keyText");
        QTest::newRow("key cut short") << QStringLiteral("cut");
        QTest::newRow("another key") << QStringLiteral("other");
    }

    void undecipherablePasswordIsKeptAsItStands()
    {
        QFETCH(QString, keyText);
        QTemporaryDir dir;
        const QString program = programDir(dir);
        const QString path = ProgramFolder::configPathOf(program);
        const QByteArray key(32, '\x5a');
        {
            auto store = loaded(program, nullptr);
            store->setServerRecordKey(key);
            store->setMailPassword(kMail);
            store->setProxyPassword(kProxy);
            QVERIFY(store->saveConfiguration());
        }
        const QByteArray good = TestFiles::readFile(path);
        const QString mailCipher = elementText(path, QStringLiteral("Mail"), QStringLiteral("Mail_Password"));
        const QString proxyCipher = elementText(path, QStringLiteral("Proxy"), QStringLiteral("Password"));
        QVERIFY(mailCipher.startsWith("gw-aes:"));
        const QByteArray keyHex = key.toHex();
        QVERIFY(good.contains("<ServerRecordKey>" + keyHex + "</ServerRecordKey>"));
        const QByteArray damagedKey =
                keyText == "cut" ? keyHex.left(63) : QByteArray(32, '\x33').toHex();
        QByteArray damaged = good;
        damaged.replace("<ServerRecordKey>" + keyHex + "<", "<ServerRecordKey>" + damagedKey + "<");
        QVERIFY(TestFiles::writeFile(path, damaged));

        {
            auto store = loaded(program, nullptr);
            QVERIFY(store->isLoaded());
            // The cipher text is not taken for the password itself.
            QVERIFY2(!store->getMailPassword().startsWith("gw-aes:"), qPrintable(store->getMailPassword()));
            QVERIFY2(!store->getProxyPassword().startsWith("gw-aes:"), qPrintable(store->getProxyPassword()));
            // A save (the one at exit) writes it back as it stood.
            QVERIFY(store->saveConfiguration());
        }
        QCOMPARE(elementText(path, QStringLiteral("Mail"), QStringLiteral("Mail_Password")), mailCipher);
        QCOMPARE(elementText(path, QStringLiteral("Proxy"), QStringLiteral("Password")), proxyCipher);

        // The key put right: the passwords are there again.
        QByteArray mended = TestFiles::readFile(path);
        const int from = mended.indexOf("<ServerRecordKey>") + int(qstrlen("<ServerRecordKey>"));
        const int to = mended.indexOf("</ServerRecordKey>");
        QVERIFY(from > 0 && to > from);
        mended.replace(from, to - from, keyHex);
        QVERIFY(TestFiles::writeFile(path, mended));
        auto again = loaded(program, nullptr);
        QCOMPARE(again->getMailPassword(), kMail);
        QCOMPARE(again->getProxyPassword(), kProxy);

        // A password typed meanwhile replaces the old one as usual.
        again->setMailPassword(QStringLiteral("new one"));
        QVERIFY(again->saveConfiguration());
        QCOMPARE(loaded(program, nullptr)->getMailPassword(), QStringLiteral("new one"));
    }

    void cipherText_data()
    {
        QTest::addColumn<QString>("value");
        QTest::newRow("one character") << QStringLiteral("x");
        QTest::newRow("15 bytes") << QStringLiteral("123456789012345");
        QTest::newRow("16 bytes") << QStringLiteral("1234567890123456");
        QTest::newRow("17 bytes") << QStringLiteral("12345678901234567");
        QTest::newRow("non-ASCII") << QStringLiteral("Grüße 😀 ");
    }

    void cipherText()
    {
        QFETCH(QString, value);
        const QByteArray key =
                QByteArray::fromHex("2468cfd632ef6d6354ebb58e40e54f7de201895ec5a4293270617020cee5ad0d");
        const QString a = SecretText::encrypt(value, key);
        const QString b = SecretText::encrypt(value, key);
        QVERIFY(a.startsWith(QLatin1String("gw-aes:")));
        QVERIFY(a != b);  // a fresh IV each time: equal passwords do not look equal
        QString back;
        QVERIFY(SecretText::decrypt(a, key, &back));
        QCOMPARE(back, value);
        // Another key or a changed byte does not give a password.
        QByteArray otherKey = key;
        otherKey[0] = char(otherKey[0] ^ 1);
        QString wrong;
        const bool otherOk = SecretText::decrypt(a, otherKey, &wrong);
        QVERIFY(!otherOk || wrong != value);
        QVERIFY(!SecretText::decrypt(QStringLiteral("plain text"), key, &wrong));
        QVERIFY(!SecretText::decrypt(QStringLiteral("gw-aes:%%%"), key, &wrong));
    }
};

QTEST_MAIN(TestConfigSecrets)
#include "tst_configsecrets.moc"
