// Whether the articles of a posted file cover the whole size their yEnc
// headers state, from where each one's data went: the cases the decode
// roads cannot make on their own (ranges that overlap or reach past the
// size, articles that state no size or did not report).
#include <QtTest>

#include "engine/PostedSize.h"

namespace {

// One article as it reports: stated size, begin, bytes; a stated size of -1
// leaves the article unreported.
struct Article
{
    qint64 stated;
    quint64 begin;
    quint64 bytes;
};

// What each article tells; one with no stated size tells nothing.
void told(PostedSize& posted, const QList<Article>& articles)
{
    for (int i = 0; i < articles.size(); ++i) {
        const Article& a = articles.at(i);
        if (a.stated >= 0)
            posted.add(i, quint64(a.stated), a.begin, a.bytes);
    }
}

}  // namespace

Q_DECLARE_METATYPE(QList<Article>)
Q_DECLARE_METATYPE(PostedSize::Verdict)

class TestPostedSize : public QObject
{
    Q_OBJECT
private slots:
    void verdict_data();
    void verdict();
    void laterReportReplacesEarlier();
    void verdictWithOutputLength_data();
    void verdictWithOutputLength();
    void placedTextTakenBackAfterRestart_data();
    void placedTextTakenBackAfterRestart();
    void damagedPlacedTextTakesNothing_data();
    void damagedPlacedTextTakesNothing();
};

void TestPostedSize::verdict_data()
{
    using V = PostedSize::Verdict;
    QTest::addColumn<QList<Article>>("articles");
    QTest::addColumn<PostedSize::Verdict>("verdict");
    QTest::addColumn<int>("index");
    QTest::addColumn<quint64>("covered");  // Short only
    QTest::newRow("whole, in order") << QList<Article>{{100, 0, 40}, {100, 40, 40}, {100, 80, 20}} << V::Whole
                                     << 2 << quint64(100);
    QTest::newRow("whole, out of order")
            << QList<Article>{{100, 80, 20}, {100, 0, 40}, {100, 40, 40}} << V::Whole << 2 << quint64(100);
    QTest::newRow("tail missing") << QList<Article>{{100, 0, 40}, {100, 40, 40}} << V::Short << 1
                                  << quint64(80);
    QTest::newRow("head missing") << QList<Article>{{100, 40, 40}, {100, 80, 20}} << V::Short << 1
                                  << quint64(60);
    // Together more bytes than the size, and still a hole.
    QTest::newRow("overlap hides nothing")
            << QList<Article>{{100, 0, 60}, {100, 30, 40}, {100, 30, 40}} << V::Short << 2 << quint64(70);
    // Bytes past the stated size do not make up for a hole before it.
    QTest::newRow("past the size") << QList<Article>{{100, 0, 50}, {100, 60, 500}} << V::Short << 1
                                   << quint64(90);
    QTest::newRow("an article unreported")
            << QList<Article>{{100, 0, 40}, {-1, 0, 0}, {100, 80, 20}} << V::Unknown << -1 << quint64(0);
    QTest::newRow("an article without a stated size")
            << QList<Article>{{100, 0, 40}, {0, 40, 40}, {100, 80, 20}} << V::Unknown << -1 << quint64(0);
    QTest::newRow("sizes disagree") << QList<Article>{{100, 0, 40}, {100, 40, 40}, {120, 80, 20}}
                                    << V::SizesDisagree << 2 << quint64(0);
    // What is known disagrees, whatever is not.
    QTest::newRow("sizes disagree, one unreported")
            << QList<Article>{{-1, 0, 0}, {100, 40, 40}, {120, 80, 20}} << V::SizesDisagree << 2
            << quint64(0);
    QTest::newRow("an empty file") << QList<Article>{{0, 0, 0}} << V::Unknown << -1 << quint64(0);
    QTest::newRow("no articles") << QList<Article>{} << V::Unknown << -1 << quint64(0);
}

void TestPostedSize::verdict()
{
    QFETCH(QList<Article>, articles);
    QFETCH(PostedSize::Verdict, verdict);
    QFETCH(int, index);
    QFETCH(quint64, covered);
    PostedSize posted(articles.size());
    told(posted, articles);
    const PostedSize::Result r = posted.verdict();
    QCOMPARE(r.verdict, verdict);
    QCOMPARE(r.index, index);
    if (verdict == PostedSize::Verdict::Short)
        QCOMPARE(r.covered, covered);
    if (verdict == PostedSize::Verdict::SizesDisagree) {
        QCOMPARE(r.size, quint64(100));
        QCOMPARE(r.otherSize, quint64(120));
    }
}

// An article fetched again (from another server, or after a failed write)
// reports again: only the last report counts.
void TestPostedSize::laterReportReplacesEarlier()
{
    PostedSize posted(2);
    posted.add(0, 100, 0, 50);
    posted.add(1, 100, 50, 10);
    QCOMPARE(posted.verdict().verdict, PostedSize::Verdict::Short);
    posted.add(1, 100, 50, 50);
    QCOMPARE(posted.verdict().verdict, PostedSize::Verdict::Whole);
    // Out of range: ignored.
    posted.add(2, 100, 0, 0);
    posted.add(-1, 100, 0, 0);
    QCOMPARE(posted.verdict().verdict, PostedSize::Verdict::Whole);
}

// Articles written before a restart did not report; the output's length on
// disk shows an end that none of them reached, and nothing more.
void TestPostedSize::verdictWithOutputLength_data()
{
    using V = PostedSize::Verdict;
    QTest::addColumn<QList<Article>>("articles");
    QTest::addColumn<qint64>("length");  // of the output on disk; -1 not known
    QTest::addColumn<PostedSize::Verdict>("verdict");
    QTest::addColumn<int>("index");
    QTest::addColumn<quint64>("covered");  // Short only
    const Article unreported{-1, 0, 0};
    QTest::newRow("output ends early") << QList<Article>{unreported, unreported, {100, 60, 20}} << qint64(80)
                                       << V::Short << 2 << quint64(80);
    QTest::newRow("output empty") << QList<Article>{unreported, {100, 60, 20}} << qint64(0) << V::Short << 1
                                  << quint64(0);
    QTest::newRow("output as long as stated") << QList<Article>{unreported, unreported, {100, 60, 20}}
                                              << qint64(100) << V::Unknown << -1 << quint64(0);
    QTest::newRow("output longer than stated")
            << QList<Article>{unreported, {100, 60, 40}} << qint64(130) << V::Unknown << -1 << quint64(0);
    QTest::newRow("length not known")
            << QList<Article>{unreported, {100, 60, 20}} << qint64(-1) << V::Unknown << -1 << quint64(0);
    QTest::newRow("an article without a stated size")
            << QList<Article>{unreported, {0, 40, 40}, {100, 80, 10}} << qint64(90) << V::Unknown << -1
            << quint64(0);
    QTest::newRow("nothing reported")
            << QList<Article>{unreported, unreported} << qint64(10) << V::Unknown << -1 << quint64(0);
    QTest::newRow("sizes disagree") << QList<Article>{unreported, {100, 40, 40}, {120, 80, 20}} << qint64(10)
                                    << V::SizesDisagree << 2 << quint64(0);
    // Every article reported: their ranges decide, not the length.
    QTest::newRow("all reported, whole")
            << QList<Article>{{100, 0, 60}, {100, 60, 40}} << qint64(50) << V::Whole << 1 << quint64(100);
    QTest::newRow("all reported, short")
            << QList<Article>{{100, 0, 30}, {100, 60, 40}} << qint64(100) << V::Short << 1 << quint64(70);
}

void TestPostedSize::verdictWithOutputLength()
{
    QFETCH(QList<Article>, articles);
    QFETCH(qint64, length);
    QFETCH(PostedSize::Verdict, verdict);
    QFETCH(int, index);
    QFETCH(quint64, covered);
    PostedSize posted(articles.size());
    told(posted, articles);
    const PostedSize::Result r = posted.verdict(length);
    QCOMPARE(r.verdict, verdict);
    QCOMPARE(r.index, index);
    if (verdict == PostedSize::Verdict::Short || verdict == PostedSize::Verdict::Whole)
        QCOMPARE(r.covered, covered);
}

// What the articles told before a restart is kept as text and taken back
// for the articles the record has written; those fetched after it tell
// again. The verdict is then the one a single run would give.
void TestPostedSize::placedTextTakenBackAfterRestart_data()
{
    using V = PostedSize::Verdict;
    QTest::addColumn<QList<Article>>("before");  // told before the restart
    QTest::addColumn<QList<int>>("written");     // of those, what the record has written
    QTest::addColumn<QList<Article>>("after");   // told after it
    QTest::addColumn<PostedSize::Verdict>("verdict");
    QTest::addColumn<quint64>("covered");
    const Article none{-1, 0, 0};
    QTest::newRow("whole, equal parts")
            << QList<Article>{{100, 0, 30}, {100, 30, 30}, none, none} << QList<int>{0, 1}
            << QList<Article>{none, none, {100, 60, 30}, {100, 90, 10}} << V::Whole << quint64(100);
    QTest::newRow("a middle part not posted")
            << QList<Article>{{100, 0, 30}, {100, 30, 30}, none} << QList<int>{0, 1}
            << QList<Article>{none, none, {100, 90, 10}} << V::Short << quint64(70);
    QTest::newRow("a hole between parts written before")
            << QList<Article>{{100, 0, 30}, {100, 60, 30}, none} << QList<int>{0, 1}
            << QList<Article>{none, none, {100, 90, 10}} << V::Short << quint64(70);
    QTest::newRow("every part before, one missing")
            << QList<Article>{{100, 0, 40}, {100, 70, 30}} << QList<int>{0, 1} << QList<Article>{none, none}
            << V::Short << quint64(70);
    QTest::newRow("parts out of order")
            << QList<Article>{none, {100, 80, 20}, {100, 0, 40}} << QList<int>{1, 2}
            << QList<Article>{{100, 40, 40}, none, none} << V::Whole << quint64(100);
    QTest::newRow("uneven lengths") << QList<Article>{{100, 0, 25}, {100, 25, 35}, {100, 60, 35}, none}
                                    << QList<int>{0, 1, 2} << QList<Article>{none, none, none, {100, 95, 5}}
                                    << V::Whole << quint64(100);
    // Told but not yet in the record: fetched again, it tells again.
    QTest::newRow("told, not written") << QList<Article>{{100, 0, 50}, {100, 50, 50}} << QList<int>{0}
                                       << QList<Article>{none, {100, 50, 50}} << V::Whole << quint64(100);
    QTest::newRow("told, not written, not told again")
            << QList<Article>{{100, 0, 50}, {100, 50, 50}} << QList<int>{0} << QList<Article>{none, none}
            << V::Unknown << quint64(0);
    QTest::newRow("sizes disagree") << QList<Article>{{100, 0, 50}, none} << QList<int>{0}
                                    << QList<Article>{none, {120, 50, 70}} << V::SizesDisagree << quint64(0);
}

void TestPostedSize::placedTextTakenBackAfterRestart()
{
    QFETCH(QList<Article>, before);
    QFETCH(QList<int>, written);
    QFETCH(QList<Article>, after);
    QFETCH(PostedSize::Verdict, verdict);
    QFETCH(quint64, covered);
    PostedSize first(before.size());
    told(first, before);
    const QString text = first.placedText();
    QVERIFY(!text.contains(QLatin1Char(' ')));

    PostedSize restarted(before.size());
    QVERIFY(restarted.addPlaced(text, [&written](int i) { return written.contains(i); }));
    told(restarted, after);
    const PostedSize::Result r = restarted.verdict();
    QCOMPARE(r.verdict, verdict);
    if (verdict == PostedSize::Verdict::Short || verdict == PostedSize::Verdict::Whole)
        QCOMPARE(r.covered, covered);
    // Kept again and taken back again, the same.
    PostedSize again(before.size());
    QVERIFY(again.addPlaced(restarted.placedText(), [](int) { return true; }));
    QCOMPARE(again.verdict().verdict, verdict);
}

// A text that is not whole or names articles the file has not: nothing is
// taken, and the file is as if nothing were kept.
void TestPostedSize::damagedPlacedTextTakesNothing_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("taken");
    QTest::newRow("sound") << "0:100:0:50*2" << true;
    QTest::newRow("empty") << "" << true;
    QTest::newRow("more articles than the file") << "0:100:0:30*4" << false;
    QTest::newRow("an index past the file") << "3:100:0:30" << false;
    QTest::newRow("a negative index") << "-1:100:0:30" << false;
    QTest::newRow("no stated size") << "0:0:0:30" << false;
    QTest::newRow("a field missing") << "0:100:30" << false;
    QTest::newRow("not a number") << "0:100:0:3x" << false;
    QTest::newRow("no repeats") << "0:100:0:30*0" << false;
    QTest::newRow("a length past the size") << "0:100:0:130" << false;
    QTest::newRow("a sound run, then a damaged one") << "0:100:0:50,1:100:x:50" << false;
}

void TestPostedSize::damagedPlacedTextTakesNothing()
{
    QFETCH(QString, text);
    QFETCH(bool, taken);
    PostedSize posted(3);
    QCOMPARE(posted.addPlaced(text, [](int) { return true; }), taken);
    QCOMPARE(posted.placedText(), taken ? text : QString());
}

QTEST_GUILESS_MAIN(TestPostedSize)
#include "tst_postedsize.moc"
