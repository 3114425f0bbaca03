#pragma once

#include <QVector>
#include <QtGlobal>

// The linear algebra of a PAR2 repair. Recovery slice e holds
//   R_e = sum over input slices i of c_i^e * D_i
// (c_i the input constants), so with the missing slices M and chosen
// recovery slices E:
//   sum over k of c_{M_k}^e * D_{M_k} = R_e + sum over present i of c_i^e * D_i
// The solver picks |M| recovery slices whose square system is regular and
// inverts it by Gaussian elimination.
class Par2Solver
{
public:
    // missing: the input slice numbers to solve for; exponents: the
    // available recovery slices, in order of preference. False when no
    // choice among them gives a regular system (or there are too few).
    bool solve(const QVector<int>& missing, const QVector<quint32>& exponents);

    // The recovery slices chosen (indexes into exponents), one per missing
    // slice.
    const QVector<int>& chosen() const { return m_chosen; }
    // D_{M_k} = sum over r of factor(k, r) * S_r, S_r being the right-hand
    // side of chosen recovery slice r.
    quint16 factor(int k, int r) const { return m_inverse[k * m_size + r]; }

private:
    int m_size = 0;
    QVector<int> m_chosen;
    QVector<quint16> m_inverse;
};
