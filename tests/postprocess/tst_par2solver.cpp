// The choice of recovery slices and the inverse of their system.
#include <QtTest>

#include <random>

#include "postprocess/Gf16.h"
#include "postprocess/Par2Solver.h"

namespace {

// Whether factor() times the chosen rows' system is the identity.
bool isInverse(const Par2Solver& solver, const QVector<int>& missing, const QVector<quint32>& exponents)
{
    const int m = missing.size();
    if (solver.chosen().size() != m)
        return false;
    for (int k = 0; k < m; ++k) {
        for (int col = 0; col < m; ++col) {
            quint16 sum = 0;
            for (int r = 0; r < m; ++r) {
                const quint32 e = exponents[solver.chosen()[r]];
                sum ^= Gf16::mul(solver.factor(k, r),
                                 Gf16::pow(Gf16::inputConstant(quint32(missing[col])), e));
            }
            if (sum != (k == col ? 1 : 0))
                return false;
        }
    }
    return true;
}

}  // namespace

class TestPar2Solver : public QObject
{
    Q_OBJECT
private slots:
    void randomSystemsInverted();
    void dependentRowPassedBy();
    void tooFewRowsRefused();
};

void TestPar2Solver::randomSystemsInverted()
{
    std::mt19937 rng(3);
    for (int round = 0; round < 30; ++round) {
        const int m = 1 + int(rng() % 24);
        QVector<int> missing;
        while (missing.size() < m) {
            const int g = int(rng() % 32768);
            if (!missing.contains(g))
                missing << g;
        }
        QVector<quint32> exponents;
        const int available = m + int(rng() % 5);
        for (int e = 0; e < available; ++e)
            exponents << quint32(e * 3 + int(rng() % 3));
        Par2Solver solver;
        QVERIFY(solver.solve(missing, exponents));
        QVERIFY(isInverse(solver, missing, exponents));
    }
}

void TestPar2Solver::dependentRowPassedBy()
{
    // Exponents 0 and 65535 give the same row (every constant to the power
    // of the group's order is 1): the second is no use, the third is taken.
    const QVector<int> missing{4, 9};
    const QVector<quint32> exponents{0, 65535, 7};
    Par2Solver solver;
    QVERIFY(solver.solve(missing, exponents));
    QCOMPARE(solver.chosen(), (QVector<int>{0, 2}));
    QVERIFY(isInverse(solver, missing, exponents));
}

void TestPar2Solver::tooFewRowsRefused()
{
    Par2Solver solver;
    QVERIFY(!solver.solve({1, 2, 3}, {0, 1}));
    // Enough rows, but only two different ones.
    QVERIFY(!solver.solve({1, 2, 3}, {0, 65535, 5}));
    QVERIFY(solver.solve({}, {}));
}

QTEST_GUILESS_MAIN(TestPar2Solver)
#include "tst_par2solver.moc"
