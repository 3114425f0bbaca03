#pragma once

#include <QByteArray>
#include <QDataStream>
#include <QFile>
#include <QString>

// The body kept in a raw segment file: one byte array in a Qt 4.8 stream.
// ok: the file held exactly that, well formed. A file that cannot be opened
// gives a marker rather than an empty body, so it never passes for one.
inline QByteArray readRawArticle(const QString& path, bool* ok = nullptr)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        if (ok)
            *ok = false;
        return QByteArray("<unreadable>");
    }
    QDataStream in(&f);
    in.setVersion(QDataStream::Qt_4_8);
    QByteArray body;
    in >> body;
    if (ok)
        *ok = in.status() == QDataStream::Ok && in.atEnd();
    return body;
}
