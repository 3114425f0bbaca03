/*
 * Checks the update feature's version comparison, its address and archive name building and its
 * user texts by calling the functions directly, with no server involved. QtTest calls each _data()
 * slot first, and the slot of the same name then runs once per row, fetching the columns by name,
 * so names and types have to agree in both. The expected values assume a program that reports
 * itself as 1.7.1, which newerThanRunning() asserts and the whatsNew rows also rely on. No row
 * leaves state behind for another, so a single test or row can be run alone.
 */
#include "update/UpdateTexts.h"
#include "update/UpdateVersion.h"

#include <QtTest>

class TestUpdateVersion : public QObject
{
    Q_OBJECT
private slots:
    void compare_data();
    void compare();
    void newerThanRunning_data();
    void newerThanRunning();
    void whatsNew_data();
    void whatsNew();
    void archiveName_data();
    void archiveName();
    void addresses_data();
    void addresses();
    void texts();
};

void TestUpdateVersion::compare_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<int>("expected");
    QTest::newRow("equal") << "1.7.1"
                           << "1.7.1" << 0;
    QTest::newRow("newer patch") << "1.7.2"
                                 << "1.7.1" << 1;
    QTest::newRow("newer minor") << "1.8"
                                 << "1.7.1" << 1;
    // Parts compare as numbers: 10 is above 9 in the second part. Compared as text, "1.10.0" would
    // sort before "1.9.9" and the update would be missed.
    QTest::newRow("numbers, not letters") << "1.10.0"
                                          << "1.9.9" << 1;
    QTest::newRow("newer major, one part") << "2"
                                           << "1.7.1" << 1;
    QTest::newRow("older patch") << "1.6.9"
                                 << "1.7.1" << -1;
    QTest::newRow("older major") << "0.9"
                                 << "1.7.1" << -1;
    // Missing parts are filled with 0, so 1.7 stands for 1.7.0 and is equal to it, yet older than
    // 1.7.1 in the next row.
    QTest::newRow("fewer parts count 0") << "1.7"
                                         << "1.7.0" << 0;
    QTest::newRow("fewer parts older") << "1.7"
                                       << "1.7.1" << -1;
    // Only three parts take part in the comparison, so the 9 makes no difference.
    QTest::newRow("fourth part ignored") << "1.7.1.9"
                                         << "1.7.1" << 0;
    // An empty part keeps its place: 1..1 reads as 1, 0, 1. If it were dropped, the text would
    // read 1.1 and come out above 1.0.1.
    QTest::newRow("empty part counts 0") << "1..1"
                                         << "1.0.1" << 0;
    QTest::newRow("word counts 0") << "abc"
                                   << "0.0.0" << 0;
    // A part with a letter in it counts 0 as a whole. "7a" is not cut down to 7, so the text reads
    // as 1.0.3.
    QTest::newRow("part with letters counts 0") << "1.7a.3"
                                                << "1.0.3" << 0;
}

// Each row is also compared with its arguments swapped and must give the negated result, so a row
// expecting 1 covers -1 too and equal versions must give 0 both ways. The results are compared
// exactly: a positive number other than 1 would fail.
void TestUpdateVersion::compare()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(int, expected);
    QCOMPARE(UpdateVersion::compare(a, b), expected);
    QCOMPARE(UpdateVersion::compare(b, a), -expected);
}

// The two flags are separate because a text can be a well-formed version without being newer. The
// reverse does not occur: rows refused as version text also expect newer to be false, even where
// compare() alone would find a higher number.
void TestUpdateVersion::newerThanRunning_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("versionText");
    QTest::addColumn<bool>("newer");
    QTest::newRow("same") << "1.7.1" << true << false;
    QTest::newRow("same, fewer parts") << "1.7" << true << false;
    QTest::newRow("older") << "1.6.9" << true << false;
    QTest::newRow("older major") << "0.9" << true << false;
    QTest::newRow("newer patch") << "1.7.2" << true << true;
    QTest::newRow("newer minor") << "1.8" << true << true;
    QTest::newRow("ten after nine") << "1.10.0" << true << true;
    QTest::newRow("major only") << "2" << true << true;
    // Equal to the running 1.7.1 in its three compared parts, so the fourth offers no update. In
    // the next row the second part, 8 against 7, already decides.
    QTest::newRow("more parts") << "1.7.1.5" << true << false;
    QTest::newRow("more parts, newer") << "1.8.0.1" << true << true;
    // Garbage is refused, however newer its numbers would read.
    QTest::newRow("word") << "abc" << false << false;
    QTest::newRow("empty") << "" << false << false;
    QTest::newRow("suffix") << "1.8.0 beta" << false << false;
    QTest::newRow("markup") << "<b>1.9</b>" << false << false;
    QTest::newRow("path") << "1.9/../../x" << false << false;
    QTest::newRow("leading dot") << ".1.9" << false << false;
    QTest::newRow("trailing dot") << "1.9." << false << false;
    QTest::newRow("double dot") << "1..9" << false << false;
    QTest::newRow("sign") << "+2" << false << false;
    QTest::newRow("negative") << "-2" << false << false;
    QTest::newRow("space inside") << "1. 9" << false << false;
    // White space is not forgiven here, so a caller has to trim an answer first. A regular
    // expression ending in a plain $ would let this row through, because $ also matches before a
    // final line end.
    QTest::newRow("final line end") << "1.9\n" << false << false;
    QTest::newRow("line end inside") << "1.9\n2" << false << false;
    // Full-width forms of 1 and 9. QChar::isDigit() accepts them, so a check built on it would
    // take this for a version; only ASCII digits may pass.
    QTest::newRow("non-ASCII digits") << QStringLiteral("\uff11.\uff19") << false << false;
    // Sixteen times "1." and a 9 give 33 characters in 17 parts, well formed in everything but
    // length.
    QTest::newRow("too long") << QString("1.").repeated(16) + "9" << false << false;
    // Digits only, so it passes as version text, but the number does not fit a 32-bit int. It must
    // not end up as a huge major version that is offered as an update.
    QTest::newRow("number too large for a part") << "99999999999" << true << false;
}

// The running version is asserted in each row because the newer column is only right for 1.7.1.
// Raising the program's version means going through these rows again, and through those of
// whatsNew_data().
void TestUpdateVersion::newerThanRunning()
{
    QFETCH(QString, answer);
    QFETCH(bool, versionText);
    QFETCH(bool, newer);
    QCOMPARE(UpdateVersion::isVersionText(answer), versionText);
    QCOMPARE(UpdateVersion::isNewerThanRunning(answer), newer);
    QCOMPARE(UpdateVersion::runningVersion(), QStringLiteral("1.7.1"));
}

void TestUpdateVersion::whatsNew_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("due");
    QTest::newRow("default") << "1.0.0" << true;
    QTest::newRow("previous patch") << "1.7.0" << true;
    QTest::newRow("running") << "1.7.1" << false;
    // A stored version above the running one, as after going back to an older program, shows
    // nothing.
    QTest::newRow("later") << "1.8.0" << false;
    // An unreadable setting counts as 0.0.0, which is below 1.7.1, so the news is shown rather
    // than suppressed.
    QTest::newRow("word reads 0") << "x" << true;
}

void TestUpdateVersion::whatsNew()
{
    QFETCH(QString, stored);
    QFETCH(bool, due);
    QCOMPARE(UpdateVersion::isWhatsNewDue(stored), due);
}

void TestUpdateVersion::archiveName_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("name");
    QTest::newRow("three parts") << "1.8.0"
                                 << "Gravelwick.1.8.0.rar";
    // The version goes into the name as it was given: "2" is not filled up to 2.0.0.
    QTest::newRow("one part") << "2"
                              << "Gravelwick.2.rar";
    QTest::newRow("path refused") << "../../bin/sh"
                                  << "";
    QTest::newRow("slash refused") << "1.8/x"
                                   << "";
    QTest::newRow("empty refused") << ""
                                   << "";
}

// A refused version gives an empty name, which callers can test for. QString treats null and empty
// as equal in a comparison, so either satisfies the refused rows.
void TestUpdateVersion::archiveName()
{
    QFETCH(QString, version);
    QFETCH(QString, name);
    QCOMPARE(UpdateVersion::archiveFileName(version), name);
}

void TestUpdateVersion::addresses_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QString>("versionPage");
    QTest::addColumn<QString>("archive");
    QTest::newRow("empty: no check") << ""
                                     << ""
                                     << "";
    QTest::newRow("blank: no check") << "   "
                                     << ""
                                     << "";
    // A setting without a scheme gets https; plain http is used only when the setting spells it
    // out, as in the next row.
    QTest::newRow("host goes over https")
            << "127.0.0.1:8080"
            << "https://127.0.0.1:8080/_projects/gravelwick_plus/version.html"
            << "https://127.0.0.1:8080/_projects/gravelwick/clean/Gravelwick.1.8.0.rar";
    QTest::newRow("http address") << "http://127.0.0.1:8080"
                                  << "http://127.0.0.1:8080/_projects/gravelwick_plus/version.html"
                                  << "http://127.0.0.1:8080/_projects/gravelwick/clean/Gravelwick.1.8.0.rar";
    // The path is kept in front of the fixed part, and its final slash is not doubled.
    QTest::newRow("address with a path")
            << "http://127.0.0.1/mirror/"
            << "http://127.0.0.1/mirror/_projects/gravelwick_plus/version.html"
            << "http://127.0.0.1/mirror/_projects/gravelwick/clean/Gravelwick.1.8.0.rar";
    QTest::newRow("file refused") << "file:///etc"
                                  << ""
                                  << "";
    QTest::newRow("ftp refused") << "ftp://127.0.0.1"
                                 << ""
                                 << "";
    QTest::newRow("host with path refused") << "127.0.0.1/x"
                                            << ""
                                            << "";
    QTest::newRow("credentials refused") << "me@127.0.0.1"
                                         << ""
                                         << "";
    QTest::newRow("script refused") << "javascript:alert(1)"
                                    << ""
                                    << "";
}

// Follows a setting all the way to both addresses. A refused setting shows as an empty address
// from each builder, so the builders must pass an unusable base on as an empty URL instead of
// returning a bare path.
void TestUpdateVersion::addresses()
{
    QFETCH(QString, setting);
    QFETCH(QString, versionPage);
    QFETCH(QString, archive);
    const QUrl base = UpdateVersion::serverBase(setting);
    QCOMPARE(UpdateVersion::versionPageUrl(base).toString(), versionPage);
    QCOMPARE(UpdateVersion::archiveUrl(base, QStringLiteral("Gravelwick.1.8.0.rar")).toString(), archive);
}

// The texts are compared whole, so blank lines, spaces and punctuation count. A change of wording
// has to be made here as well.
void TestUpdateVersion::texts()
{
    QCOMPARE(UpdateTexts::offer("1.8.0"),
             QStringLiteral("A new version is available (1.8.0)!\n\nDo you want to download it?"));
    QCOMPARE(UpdateTexts::updateToolTip("1.8.0"), QStringLiteral("A new version is available (1.8.0)"));
    QCOMPARE(UpdateTexts::chooseFolderTitle("Gravelwick.1.8.0.rar"),
             QStringLiteral("Please select the directory where Gravelwick.1.8.0.rar will be copied"));
    QCOMPARE(UpdateTexts::progressLabel("1.8.0"), QStringLiteral("Downloading Gravelwick+ 1.8.0..."));
    // A path holding "%1" is not substituted twice.
    QCOMPARE(UpdateTexts::completed("1.8.0", "/home/u/%1/G.rar"),
             QStringLiteral("Gravelwick+ 1.8.0 has been sucessfully downloaded to /home/u/%1/G.rar"));
    QCOMPARE(UpdateTexts::failed("x"), QStringLiteral("The update operation failed : x"));
    QCOMPARE(UpdateTexts::canceled(), QStringLiteral("The update operation was canceled."));
    QCOMPARE(UpdateTexts::abortButton(), QStringLiteral("Abort"));
    QCOMPARE(UpdateTexts::title(), QStringLiteral("Gravelwick+"));
}

QTEST_GUILESS_MAIN(TestUpdateVersion)
#include "tst_updateversion.moc"
