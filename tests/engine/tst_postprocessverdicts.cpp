/*
 * Checks how the outcome a post-processing run reports is weighed against damaged files, a vouch
 * and an unmade repair to give the final result. The marks are set on a PostProcessVerdicts under
 * the NZB's pointer and must be there before settle(), which reads them and uses them up. Lists of
 * extracted files are kept under the same kind of key and end with their NZB or on forget().
 */
#include "engine/NzbFile.h"
#include "engine/NzbFiles.h"
#include "engine/PostProcessVerdicts.h"

#include <QtTest>

#include <memory>

class TestPostProcessVerdicts : public QObject
{
    Q_OBJECT

private slots:
    void settle_data();
    void settle();
    void settleUsesUpVerdicts();
    void extractedFilesOnlyForTheirNzb();
};

namespace {

// An NZB of one file, damaged when asked.
std::unique_ptr<NzbFiles> makeNzb(bool clean)
{
    auto nzb = std::make_unique<NzbFiles>();
    auto* file = new NzbFile;
    // The problem entry is the sole difference between the two kinds of NZB, so differing results
    // come from it.
    if (!clean)
        file->addProblem(QStringLiteral("3 articles missing"));
    nzb->addFile(file);
    return nzb;
}

}  // namespace

void TestPostProcessVerdicts::settle_data()
{
    QTest::addColumn<bool>("success");
    QTest::addColumn<bool>("clean");
    QTest::addColumn<bool>("vouched");
    QTest::addColumn<bool>("unrepaired");
    QTest::addColumn<bool>("expected");

    QTest::newRow("clean files stay a success") << true << true << false << false << true;
    // Vouched on purpose: a vouch makes up for damaged files, but does not raise a failed run.
    QTest::newRow("a failure stays a failure") << false << true << true << false << false;
    QTest::newRow("damaged files unvouched fail") << true << false << false << false << false;
    QTest::newRow("damaged files vouched by PAR2") << true << false << true << false << true;
    QTest::newRow("a repair not made fails clean files") << true << true << false << true << false;
    QTest::newRow("a repair not made beats a vouch") << true << false << true << true << false;
}

void TestPostProcessVerdicts::settle()
{
    QFETCH(bool, success);
    QFETCH(bool, clean);
    QFETCH(bool, vouched);
    QFETCH(bool, unrepaired);
    QFETCH(bool, expected);

    const auto nzb = makeNzb(clean);
    PostProcessVerdicts verdicts;
    // Both marks are set even when false, so a false mark has to count the same as none.
    verdicts.setVouched(nzb.get(), vouched);
    verdicts.setUnrepaired(nzb.get(), unrepaired);
    QCOMPARE(verdicts.settle(nzb.get(), success), expected);
}

void TestPostProcessVerdicts::settleUsesUpVerdicts()
{
    const auto nzb = makeNzb(false);
    PostProcessVerdicts verdicts;
    verdicts.setVouched(nzb.get(), true);
    QVERIFY(verdicts.settle(nzb.get(), true));
    QVERIFY(!verdicts.isVouched(nzb.get()));
    // The next run's damaged files are no longer vouched for.
    QVERIFY(!verdicts.settle(nzb.get(), true));

    verdicts.setUnrepaired(nzb.get(), true);
    QVERIFY(!verdicts.settle(nzb.get(), true));
    QVERIFY(!verdicts.isUnrepaired(nzb.get()));
}

void TestPostProcessVerdicts::extractedFilesOnlyForTheirNzb()
{
    PostProcessVerdicts verdicts;
    auto kept = makeNzb(true);
    auto freed = makeNzb(true);
    const QStringList files{QStringLiteral("/dest/a.mkv"), QStringLiteral("/dest/a.nfo")};
    verdicts.setExtractedFiles(kept.get(), files);
    verdicts.setExtractedFiles(freed.get(), files);
    QCOMPARE(verdicts.extractedFiles(kept.get()), files);

    // A freed NZB's address may come back for a new one: its files do not.
    NzbFiles* const address = freed.get();
    // From here the address is a mere key that nothing may dereference; it was copied first
    // because get() gives null after the reset.
    freed.reset();
    QVERIFY(verdicts.extractedFiles(address).isEmpty());
    QVERIFY(verdicts.extractedFiles(nullptr).isEmpty());

    // This NZB is still alive, so the list goes through forget() alone.
    verdicts.forget(kept.get());
    QVERIFY(verdicts.extractedFiles(kept.get()).isEmpty());
}

QTEST_GUILESS_MAIN(TestPostProcessVerdicts)
#include "tst_postprocessverdicts.moc"
