#include "postprocess/Par2Solver.h"

#include <algorithm>

#include "postprocess/Gf16.h"

namespace {

// Tries the system of the given rows; true with the inverse when regular.
bool invert(const QVector<int>& missing, const QVector<quint32>& exponents, const QVector<int>& rows,
            QVector<int>* chosen, QVector<quint16>* inverse)
{
    const int m = missing.size();
    const int n = rows.size();
    // Each candidate row, and which combination of the original rows it now is.
    QVector<QVector<quint16>> a(n, QVector<quint16>(m));
    QVector<QVector<quint16>> combo(n, QVector<quint16>(n, 0));
    for (int r = 0; r < n; ++r) {
        const quint32 e = exponents[rows[r]];
        for (int k = 0; k < m; ++k)
            a[r][k] = Gf16::pow(Gf16::inputConstant(static_cast<quint32>(missing[k])), e);
        combo[r][r] = 1;
    }
    QVector<int> pivotOf(m, -1);
    QVector<bool> used(n, false);
    for (int col = 0; col < m; ++col) {
        int pivot = -1;
        for (int r = 0; r < n; ++r) {
            if (!used[r] && a[r][col]) {
                pivot = r;
                break;
            }
        }
        if (pivot < 0)
            return false;
        used[pivot] = true;
        pivotOf[col] = pivot;
        const quint16 scale = Gf16::inv(a[pivot][col]);
        for (int k = 0; k < m; ++k)
            a[pivot][k] = Gf16::mul(a[pivot][k], scale);
        for (int k = 0; k < n; ++k)
            combo[pivot][k] = Gf16::mul(combo[pivot][k], scale);
        for (int r = 0; r < n; ++r) {
            const quint16 f = a[r][col];
            if (r == pivot || !f)
                continue;
            for (int k = 0; k < m; ++k)
                a[r][k] ^= Gf16::mul(f, a[pivot][k]);
            for (int k = 0; k < n; ++k)
                combo[r][k] ^= Gf16::mul(f, combo[pivot][k]);
        }
    }
    // The pivot rows are now the identity; their combinations use pivot
    // rows only, so they are the inverse of the chosen rows' system.
    chosen->clear();
    QVector<int> position(n, -1);
    for (int r = 0; r < n; ++r) {
        if (used[r]) {
            position[r] = chosen->size();
            *chosen << rows[r];
        }
    }
    inverse->fill(0, m * m);
    for (int k = 0; k < m; ++k) {
        const QVector<quint16>& c = combo[pivotOf[k]];
        for (int r = 0; r < n; ++r) {
            if (!c[r])
                continue;
            if (position[r] < 0)
                return false;  // cannot happen: only pivot rows combine into pivot rows
            (*inverse)[k * m + position[r]] = c[r];
        }
    }
    return true;
}

}  // namespace

bool Par2Solver::solve(const QVector<int>& missing, const QVector<quint32>& exponents)
{
    m_size = missing.size();
    m_chosen.clear();
    m_inverse.clear();
    if (exponents.size() < m_size)
        return false;
    if (m_size == 0)
        return true;
    // A few spare rows first (nearly always enough), then all of them.
    QVector<int> rows;
    const int first = std::min<int>(exponents.size(), m_size + 4);
    for (int r = 0; r < first; ++r)
        rows << r;
    if (invert(missing, exponents, rows, &m_chosen, &m_inverse))
        return true;
    for (int r = first; r < exponents.size(); ++r)
        rows << r;
    return rows.size() > first && invert(missing, exponents, rows, &m_chosen, &m_inverse);
}
