#pragma once

#include <QtGlobal>

// Arithmetic in GF(2^16) with the generator polynomial 0x1100B, the field the
// PAR2 recovery data is computed in. Addition is XOR.
class Gf16
{
public:
    static quint16 mul(quint16 a, quint16 b);
    static quint16 div(quint16 a, quint16 b);  // b != 0
    static quint16 inv(quint16 a);             // a != 0
    static quint16 pow(quint16 a, quint32 e);
    // 2 raised to e.
    static quint16 exp2(quint32 e);
    // The constant input slice number index is multiplied by: 2 raised to the
    // index-th exponent that shares no factor with 65535.
    static quint16 inputConstant(quint32 index);

    static constexpr quint32 kGenerator = 0x1100B;
    static constexpr quint32 kOrder = 65535;

private:
    Gf16() = delete;
};
