/*
 * Multiplies, divides and raises to powers in GF(2^16) by adding, subtracting and scaling
 * logarithms to base 2. The log and exp tables are built once, on first use, and shared by the
 * methods. Zero has no logarithm, so it is dealt with before a lookup.
 */
#include "postprocess/Gf16.h"

#include <vector>

namespace {

struct Tables
{
    quint16 log[65536];
    quint16 exp[2 * 65535];
    std::vector<quint16> inputExponents;

    Tables()
    {
        quint32 x = 1;
        for (quint32 i = 0; i < Gf16::kOrder; ++i) {
            exp[i] = static_cast<quint16>(x);
            // The second copy spares a modulo: two logs add up to at most 131068, below the 131070
            // entries.
            exp[i + Gf16::kOrder] = static_cast<quint16>(x);
            log[x] = static_cast<quint16>(i);
            x <<= 1;
            if (x & 0x10000)
                x ^= Gf16::kGenerator;
        }
        log[0] = 0;
        // Exponents coprime to 65535 = 3 * 5 * 17 * 257 make the input
        // constants generators of the whole group, which the recovery
        // matrix needs to be solvable.
        for (quint32 n = 1; n < Gf16::kOrder && inputExponents.size() < 32768; ++n) {
            // Keeps 1, 2, 4, 7, 8, 11 and so on, so inputConstant(3) is 2^7 = 128.
            if (n % 3 && n % 5 && n % 17 && n % 257)
                inputExponents.push_back(static_cast<quint16>(n));
        }
    }
};

const Tables& tables()
{
    static const Tables t;
    return t;
}

}  // namespace

quint16 Gf16::mul(quint16 a, quint16 b)
{
    if (!a || !b)
        return 0;
    const Tables& t = tables();
    return t.exp[t.log[a] + t.log[b]];
}

quint16 Gf16::div(quint16 a, quint16 b)
{
    if (!a || !b)
        return 0;
    const Tables& t = tables();
    return t.exp[t.log[a] + kOrder - t.log[b]];
}

quint16 Gf16::inv(quint16 a)
{
    return div(1, a);
}

quint16 Gf16::pow(quint16 a, quint32 e)
{
    if (e == 0)
        return 1;
    if (!a)
        return 0;
    // The product needs 64 bits, as e may be any 32-bit value.
    const Tables& t = tables();
    return t.exp[(static_cast<quint64>(t.log[a]) * e) % kOrder];
}

quint16 Gf16::exp2(quint32 e)
{
    return tables().exp[e % kOrder];
}

quint16 Gf16::inputConstant(quint32 index)
{
    const Tables& t = tables();
    if (index >= t.inputExponents.size())
        return 0;
    return exp2(t.inputExponents[index]);
}
