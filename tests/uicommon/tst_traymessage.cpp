// Tray messages carry outside text (NZB titles, file names, server answers)
// to the desktop's notification service, which reads markup in the body:
// the body must reach it as plain text, markup and links shown as typed.
#include <QtTest>

#include "uicommon/TrayMessage.h"

class TestTrayMessage : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { TrayMessage::setHandler(nullptr); }

    void bodyShownAsTyped_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("body");
        QTest::newRow("plain") << "NZB Show.S01E01 has been downloaded"
                               << "NZB Show.S01E01 has been downloaded";
        QTest::newRow("link") << "NZB <a href=\"http://example.invalid/x\">Click me</a> done"
                              << "NZB &lt;a href=\"http://example.invalid/x\"&gt;Click me&lt;/a&gt; done";
        QTest::newRow("markup and image") << "<b>Big</b> <img src=\"file:///etc/x\"/>"
                                          << "&lt;b&gt;Big&lt;/b&gt; &lt;img src=\"file:///etc/x\"/&gt;";
        QTest::newRow("ampersands and entities") << "Tom & Jerry &amp; &#60;b&#62;"
                                                 << "Tom &amp; Jerry &amp;amp; &amp;#60;b&amp;#62;";
        QTest::newRow("accents and lines")
                << QString::fromUtf8("Café\nJürgen") << QString::fromUtf8("Café\nJürgen");
        QTest::newRow("empty") << QString() << QString();
    }

    void bodyShownAsTyped()
    {
        QFETCH(QString, text);
        QFETCH(QString, body);
        QCOMPARE(TrayMessage::plainBody(text), body);
    }

    // What the tray shows: the title and the kind as given, the NZB title in
    // the body as plain text.
    void messageShownAsPlainText()
    {
        QStringList shown;
        TrayMessage::setHandler(
                [&](const QString& title, const QString& body, QSystemTrayIcon::MessageIcon icon, int ms) {
                    shown << title << body << QString::number(int(icon)) << QString::number(ms);
                });
        QSystemTrayIcon icon;
        TrayMessage::show(
                &icon, "Information",
                "NZB <a href=\"http://example.invalid/\">Update now</a> has been successfully downloaded",
                QSystemTrayIcon::Information, 10000);
        QCOMPARE(shown,
                 QStringList({"Information",
                              "NZB &lt;a href=\"http://example.invalid/\"&gt;Update now&lt;/a&gt; has been "
                              "successfully downloaded",
                              QString::number(int(QSystemTrayIcon::Information)), "10000"}));
    }
};

QTEST_MAIN(TestTrayMessage)
#include "tst_traymessage.moc"
