// The settings dialog's mappings between combo boxes and stored values, and
// the cleaning of the removal patterns and the mail recipients.
#include <QtTest>

#include "dialogs/ui/SettingsRules.h"

// Checks the conversions with tables: a slot ending in _data fills the rows, and the slot of the
// same name without that ending runs once per row. The combo box tests go from a stored value to
// an index and from an index to the value saved, so a row also shows what opening the dialog and
// pressing OK does to a value the box has no entry for. The pattern and recipient tests go from
// typed text to its cleaned form, while the proxy description is tested without a table.
class TestSettingsRules : public QObject
{
    Q_OBJECT

private slots:
    void logLevels_data()
    {
        QTest::addColumn<int>("stored");
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("saved");
        // Levels the box does not offer show as off, and OK then switches logging off.
        QTest::newRow("trace") << 0 << 0 << 6;
        QTest::newRow("debug") << 1 << 0 << 6;
        QTest::newRow("info") << 2 << 1 << 2;
        QTest::newRow("warn") << 3 << 2 << 3;
        QTest::newRow("error") << 4 << 3 << 4;
        QTest::newRow("fatal") << 5 << 0 << 6;
        QTest::newRow("off") << 6 << 0 << 6;
    }
    void logLevels()
    {
        QFETCH(int, stored);
        QFETCH(int, index);
        QFETCH(int, saved);
        QCOMPARE(SettingsRules::indexForLogLevel(stored), index);
        // Takes the index from the row, not from the call above, so the two directions are checked
        // apart. For warn, 3 gives index 2 and index 2 gives 3; for fatal, 5 gives index 0 and
        // that gives 6, so the level is lost on the way.
        QCOMPARE(SettingsRules::logLevelForIndex(index), saved);
    }

    void languages_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("saved");
        QTest::newRow("empty is English") << "" << 1 << "en";
        QTest::newRow("fr") << "fr" << 0 << "fr";
        // Matching ignores case but the saved code is lower case: DE gives index 2, and index 2
        // gives de.
        QTest::newRow("upper case") << "DE" << 2 << "de";
        QTest::newRow("es") << "es" << 3 << "es";
        QTest::newRow("unknown") << "it" << 1 << "en";
    }
    void languages()
    {
        QFETCH(QString, stored);
        QFETCH(int, index);
        QFETCH(QString, saved);
        QCOMPARE(SettingsRules::indexForLanguage(stored), index);
        QCOMPARE(SettingsRules::languageForIndex(index), saved);
        // A combo box without a current item reports index -1, which has to yield English as well.
        QCOMPARE(SettingsRules::languageForIndex(-1), QStringLiteral("en"));
    }

    void proxyTypes_data()
    {
        QTest::addColumn<int>("stored");
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("saved");
        QTest::newRow("socks5") << 1 << 0 << 1;
        QTest::newRow("http") << 3 << 1 << 3;
        QTest::newRow("http caching") << 4 << 2 << 4;
        QTest::newRow("ftp caching") << 5 << 3 << 5;
        QTest::newRow("no proxy type shows socks") << 2 << 0 << 1;
        QTest::newRow("default proxy type shows socks") << 0 << 0 << 1;
    }
    void proxyTypes()
    {
        QFETCH(int, stored);
        QFETCH(int, index);
        QFETCH(int, saved);
        QCOMPARE(SettingsRules::indexForProxyType(stored), index);
        // The function returns an enum, and QCOMPARE needs the same type on both sides.
        QCOMPARE(int(SettingsRules::proxyTypeForIndex(index)), saved);
    }

    void removalPattern_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("stored");
        // The last semicolon counts as final only once the space behind it is gone.
        QTest::newRow("spaces and final separator") << " *.nzb ; *.par2 ;*.001; "
                                                    << "*.nzb;*.par2;*.001";
        QTest::newRow("separator alone") << ";"
                                         << "";
        QTest::newRow("only one final separator dropped") << "*.nzb;;"
                                                          << "*.nzb;";
        QTest::newRow("word kept") << "sample"
                                   << "sample";
        QTest::newRow("empty") << "   "
                               << "";
    }
    void removalPattern()
    {
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        QCOMPARE(SettingsRules::cleanRemovalPattern(typed), stored);
    }

    void recipients_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("account");
        QTest::addColumn<QStringList>("stored");
        QTest::addColumn<QString>("shown");
        // Five parts, two of them empty and one a repeat, leave two recipients in the order first
        // typed.
        QTest::newRow("twice, spaces, empty part")
                << "a@example.com; b@example.org;;a@example.com ;"
                << "me@example.net" << QStringList{"a@example.com", "b@example.org"}
                << "a@example.com;b@example.org";
        QTest::newRow("empty falls back to the account")
                << " ; "
                << " me@example.net " << QStringList{"me@example.net"} << "me@example.net";
        QTest::newRow("nothing at all") << ""
                                        << "" << QStringList() << "";
    }
    void recipients()
    {
        QFETCH(QString, typed);
        QFETCH(QString, account);
        QFETCH(QStringList, stored);
        QFETCH(QString, shown);
        const QStringList list = SettingsRules::cleanRecipients(typed, account);
        QCOMPARE(list, stored);
        // The account is trimmed here by the caller, whereas cleanRecipients gets it raw and trims
        // it itself.
        QCOMPARE(SettingsRules::recipientsText(list, account.trimmed()), shown);
    }

    void proxyInformation()
    {
        // The angle brackets in the host name show that it is escaped; as plain rich text they
        // would be read as a tag.
        QNetworkProxy proxy(QNetworkProxy::HttpProxy, QStringLiteral("proxy<1>"), 3128);
        proxy.setCapabilities(QNetworkProxy::TunnelingCapability | QNetworkProxy::CachingCapability);
        const QString text = SettingsRules::proxyInformation(proxy);
        QCOMPARE(text, QStringLiteral("<b>proxy&lt;1&gt;</b>, port:3128<br/>Tunneling Capability<br/>"
                                      "Caching Capability<br/>"));
        // 0x1f sets the five lowest capability bits, and one line per set bit is expected, hence
        // the count of 5.
        proxy.setCapabilities(QNetworkProxy::Capabilities(0x1f));
        QCOMPARE(SettingsRules::proxyInformation(proxy).count(QStringLiteral("Capability<br/>")), 5);
    }
};

QTEST_GUILESS_MAIN(TestSettingsRules)
#include "tst_settingsrules.moc"
