/*
 * Puts a 32-bit length in front of a raw article, going back to the start of the file when the
 * body was written as it arrived, and works out the error text when the file could not be
 * completed.
 */
#include "engine/NntpRawArticle.h"

#include <QFile>
#include <QFileInfo>

#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>

void NntpRawArticle::begin(NntpBodyReader::RawSink* sink)
{
    static const char kNoLength[4] = {};
    sink->put(kNoLength, 4);
}

bool NntpRawArticle::finish(QFile& file, const NntpBodyReader::RawSink* sink, const QByteArray& article,
                            quint32* length, QString* why)
{
    // The sink's count takes in the four zeros, so 700004 offered gives 700000, and fewer than
    // four gives 0.
    const quint32 n = quint32(!sink ? qint64(article.size()) : qMax<qint64>(sink->offered - 4, 0));
    *length = n;
    const char header[4] = {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
    bool written;
    if (!sink) {
        written = file.write(header, 4) == 4 && file.write(article) == article.size() && file.flush();
    } else {
        // A failed sink stops this before the length goes in, and the last flush brings out a late
        // write error while it can still be returned.
        written = !sink->failed && file.flush() && file.seek(0) && file.write(header, 4) == 4 && file.flush();
        *why = sink->error;
    }
    if (why->isEmpty())
        *why = file.errorString();  // before close() may clear it
    file.close();
    return written;
}

QString NntpRawArticle::failure(const QFile& file, bool written, quint32 length, const QString& path,
                                QString why)
{
    if (written)
        why = file.errorString();
    struct statvfs st;
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    // Too little room for the article and its four length bytes outweighs whatever text was found
    // before.
    if (::statvfs(folder.constData(), &st) == 0 &&
        quint64(st.f_bavail) * quint64(st.f_frsize) < quint64(length) + 4)
        why = QString::fromLocal8Bit(std::strerror(ENOSPC));
    return why;
}
