#pragma once

#include <QtGlobal>

class QDataStream;

// The colour a server is shown in, kept as the record file stores a colour:
// its kind (0 invalid, 1 RGB, 2 HSV, 3 CMYK, 4 HSL, 5 extended RGB) and five
// 16-bit components, written exactly as QColor writes itself, so the engine
// needs no GUI library and records keep their bytes.
class ServerColor
{
public:
    enum Spec : qint8 { Invalid = 0, Rgb = 1 };

    // Black, as a new server starts.
    ServerColor() : ServerColor(0, 0, 0) {}
    // An RGB colour of 8-bit components.
    ServerColor(int red, int green, int blue, int alpha = 255);
    static ServerColor invalid();

    bool isValid() const { return m_spec != Invalid; }
    qint8 spec() const { return m_spec; }
    // 8-bit components of an RGB colour.
    int red() const { return m_c[1] >> 8; }
    int green() const { return m_c[2] >> 8; }
    int blue() const { return m_c[3] >> 8; }
    int alpha() const { return m_c[0] >> 8; }

    bool operator==(const ServerColor& other) const;
    bool operator!=(const ServerColor& other) const { return !(*this == other); }

    friend QDataStream& operator<<(QDataStream& out, const ServerColor& color);
    friend QDataStream& operator>>(QDataStream& in, ServerColor& color);

private:
    qint8 m_spec = Rgb;
    quint16 m_c[5] = {};  // alpha, then the three or four components, then pad
};
