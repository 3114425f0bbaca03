/*
 * Builds a server's colour from 8-bit components and streams it as one kind byte followed by five
 * 16-bit values, in the same order both ways.
 */
#include "engine/ServerColor.h"

#include <QDataStream>

#include <cstring>

namespace {

quint16 wide(int component)
{
    // Repeating the byte fills both halves: 0x80 becomes 0x8080 and 255 becomes 65535, so the
    // getters' shift by 8 gives the clamped component back.
    return quint16(qBound(0, component, 255) * 0x101);
}

}  // namespace

ServerColor::ServerColor(int red, int green, int blue, int alpha)
    : m_spec(Rgb), m_c{wide(alpha), wide(red), wide(green), wide(blue), 0}
{}

ServerColor ServerColor::invalid()
{
    // What an invalid colour holds: opaque, every component 0.
    ServerColor c;
    c.m_spec = Invalid;
    return c;
}

bool ServerColor::operator==(const ServerColor& other) const
{
    return m_spec == other.m_spec && std::memcmp(m_c, other.m_c, sizeof m_c) == 0;
}

QDataStream& operator<<(QDataStream& out, const ServerColor& color)
{
    out << color.m_spec;
    for (const quint16 v : color.m_c)
        out << v;
    return out;
}

QDataStream& operator>>(QDataStream& in, ServerColor& color)
{
    qint8 spec = 0;
    quint16 c[5] = {};
    in >> spec;
    for (quint16& v : c)
        in >> v;
    color.m_spec = spec;
    std::memcpy(color.m_c, c, sizeof c);
    return in;
}
