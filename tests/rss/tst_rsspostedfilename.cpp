// The posted file name the listing sites' feeds give in an item's description.
#include "rss/RssPostedFileName.h"

#include <QTest>

// Each row pairs a feed address with a description: the address decides which label is looked for,
// and the name is the text between that label and the next line break. Rows where no name can be
// taken expect QString(), which QCOMPARE counts as equal to an empty string.
class TestRssPostedFileName : public QObject
{
    Q_OBJECT

private slots:
    void fromDescription_data();
    void fromDescription();
};

void TestRssPostedFileName::fromDescription_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("name");

    const QString binnews = QStringLiteral("http://www.binnews.example/rss/new.xml");
    const QString nzbfr = QStringLiteral("https://nzb-fr.example/feed");
    QTest::newRow("first site") << binnews
                                << QStringLiteral(
                                           "Cat\u00e9gorie : Films<br>Nom du fichier : Some.Movie.2010.nzb "
                                           "<br>Taille : 700 Mo")
                                << QStringLiteral("Some.Movie.2010.nzb");
    QTest::newRow("first site, label in capitals")
            << binnews << QStringLiteral("NOM DU FICHIER :A.B.C<BR>") << QStringLiteral("A.B.C");
    // This site has its own label, "Nom de fichier :". The closing </b> and the run of spaces
    // after it are not part of the name, which ends at "<br />".
    QTest::newRow("second site") << nzbfr
                                 << QStringLiteral("<b>Nom de fichier :</b>     Other.Name.2011<br />reste")
                                 << QStringLiteral("Other.Name.2011");
    QTest::newRow("site named in capitals")
            << QStringLiteral("HTTP://WWW.BINNEWS.EXAMPLE/RSS") << QStringLiteral("nom du fichier : x.y<br>")
            << QStringLiteral("x.y");
    // U+0130 lower-cases to two UTF-16 units, so a label position found in a lower-cased copy
    // would lie three units too far right in the original, after the three such letters here.
    QTest::newRow("a letter whose lower case is longer before the label")
            << binnews << QStringLiteral("\u0130stanbul \u0130\u0130<br>Nom du fichier : Name.2012.nzb<br>Taille")
            << QStringLiteral("Name.2012.nzb");
    QTest::newRow("another site") << QStringLiteral("http://feeds.example/rss")
                                  << QStringLiteral("Nom du fichier : x.y<br>") << QString();
    // The break is already in the second site's form, so the label alone is the reason for no
    // name.
    QTest::newRow("first site's label on the second site")
            << nzbfr << QStringLiteral("Nom du fichier : x.y<br />") << QString();
    QTest::newRow("no label") << binnews << QStringLiteral("Taille : 700 Mo<br>") << QString();
    // An unterminated name gives nothing, rather than the rest of the description.
    QTest::newRow("no line break after it") << binnews << QStringLiteral("Nom du fichier : x.y") << QString();
    QTest::newRow("empty description") << binnews << QString() << QString();
}

void TestRssPostedFileName::fromDescription()
{
    QFETCH(QString, url);
    QFETCH(QString, description);
    QFETCH(QString, name);
    QCOMPARE(RssPostedFileName::fromDescription(url, description), name);
}

QTEST_GUILESS_MAIN(TestRssPostedFileName)
#include "tst_rsspostedfilename.moc"
