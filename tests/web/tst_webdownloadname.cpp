// The file name of content a page leads to, read from its headers: the
// header forms sites send, names that try to leave their folder, and the
// NZB test that decides between intake and the save dialog.
#include <QtTest>

#include "web/WebDownloadName.h"

using Headers = WebDownloadName::RawHeaders;
// Lets QTest store a whole header list in a data column and QFETCH take it back out by type.
Q_DECLARE_METATYPE(Headers)

class TestWebDownloadName : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs fromHeaders() once for each row here. An expected name of "" means the headers
    // yield no usable name; QCOMPARE treats a null and an empty QString as equal, so either
    // passes.
    void fromHeaders_data()
    {
        QTest::addColumn<Headers>("headers");
        QTest::addColumn<QString>("name");
        QTest::newRow("quoted") << Headers{{"Content-Disposition", "attachment; filename=\"My File.nzb\""}}
                                << "My File.nzb";
        // An unquoted value ends at the semicolon, so the size parameter stays out of the name.
        QTest::newRow("size after the name")
                << Headers{{"Content-Disposition", "attachment; filename=x.zip; size=12"}} << "x.zip";
        QTest::newRow("capital FileName")
                << Headers{{"content-disposition", "attachment; FileName=x.nzb"}} << "x.nzb";
        // This type gives a fixed name when no header carries one, unlike text/html below, which
        // gives none.
        QTest::newRow("octet-stream alone")
                << Headers{{"Content-Type", "application/octet-stream"}} << "tmp.exe";
        QTest::newRow("type's name wins") << Headers{{"Content-Disposition", "attachment; filename=b.nzb"},
                                                     {"Content-Type", "application/x-nzb; filename=a.nzb"}}
                                          << "a.nzb";
        QTest::newRow("later header replaces")
                << Headers{{"Content-Disposition", "attachment; filename=first.nzb"},
                           {"Content-Disposition", "attachment; filename=second.nzb"}}
                << "second.nzb";
        QTest::newRow("nothing named") << Headers{{"Content-Type", "text/html"}} << "";
        QTest::newRow("no headers") << Headers{} << "";
        // The explicit length is needed because a QByteArray made from the bare literal would stop
        // at the zero byte. 32 counts 26 bytes up to z.nzb, the zero, .exe and the literal's own
        // terminator.
        QTest::newRow("up to a zero byte")
                << Headers{{"Content-Disposition", QByteArray("attachment; filename=z.nzb\0.exe", 32)}}
                << "z.nzb";
        // Only the slashes go, the dots stay: "..", ".." and ".config" join into five dots before
        // "config".
        QTest::newRow("folders stripped")
                << Headers{{"Content-Disposition", "attachment; filename=\"../../.config/autostart/x.nzb\""}}
                << ".....configautostartx.nzb";
        QTest::newRow("backslashes and drive")
                << Headers{{"Content-Disposition", "attachment; filename=C:\\Windows\\evil.exe"}}
                << "CWindowsevil.exe";
        // Dots survive inside a longer name, but a name that is nothing except ".." comes back
        // empty.
        QTest::newRow("dot dot alone")
                << Headers{{"Content-Disposition", "attachment; filename=\"..\""}} << "";
        QTest::newRow("only removed characters")
                << Headers{{"Content-Disposition", "attachment; filename=\"/:*?|\""}} << "";
        QTest::newRow("control characters")
                << Headers{{"Content-Disposition", "attachment; filename=a\tb\x01.nzb"}} << "ab.nzb";
        // %20 becomes a space, and %C3%A9 is two bytes that together decode as one UTF-8 letter.
        QTest::newRow("extended form only")
                << Headers{{"Content-Disposition", "attachment; filename*=UTF-8''My%20Show%C3%A9.nzb"}}
                << QString::fromUtf8("My Show\xC3\xA9.nzb");
    }

    void fromHeaders()
    {
        // The type and the quoted name must match the addColumn call, or the fetch aborts the
        // test.
        QFETCH(Headers, headers);
        QFETCH(QString, name);
        QCOMPARE(WebDownloadName::fromHeaders(headers), name);
    }

    void nzbAndTitle_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("nzb");
        QTest::addColumn<QString>("title");
        QTest::newRow("lower") << "My File.nzb" << true << "My File";
        QTest::newRow("upper") << "a.NZB" << true << "a";
        // The title is cut at the last dot only, so "show.s01" keeps its inner one.
        QTest::newRow("two dots") << "show.s01.nzb" << true << "show.s01";
        QTest::newRow("zip") << "x.zip" << false << "x";
        QTest::newRow("nzb inside") << "x.nzb.exe" << false << "x.nzb";
        // Without a dot there is no suffix: the name is not an NZB and the title is the whole
        // name.
        QTest::newRow("no suffix") << "nzb" << false << "nzb";
        QTest::newRow("empty") << "" << false << "";
    }

    void nzbAndTitle()
    {
        QFETCH(QString, name);
        QFETCH(bool, nzb);
        QFETCH(QString, title);
        // A failed QCOMPARE returns at once, so the title goes unchecked for a row whose NZB test
        // fails.
        QCOMPARE(WebDownloadName::isNzb(name), nzb);
        QCOMPARE(WebDownloadName::title(name), title);
    }
};

QTEST_GUILESS_MAIN(TestWebDownloadName)
#include "tst_webdownloadname.moc"
