/*
 * Keeps a byte count together with the moment counting began; reset, copy and streaming treat the
 * two as a pair.
 */
#include "engine/NntpServerHistoNbBytes.h"

#include <QDataStream>

NntpServerHistoNbBytes::NntpServerHistoNbBytes(QObject* parent)
    : QObject(parent), sinceDate(QDateTime::currentDateTime())
{}

NntpServerHistoNbBytes::~NntpServerHistoNbBytes() = default;

void NntpServerHistoNbBytes::reset()
{
    nbBytes = 0;
    sinceDate = QDateTime::currentDateTime();
}

void NntpServerHistoNbBytes::copyFrom(const NntpServerHistoNbBytes& other)
{
    nbBytes = other.nbBytes;
    sinceDate = other.sinceDate;
}

QDataStream& operator<<(QDataStream& out, const NntpServerHistoNbBytes& histo)
{
    out << qint64(histo.nbBytes) << histo.sinceDate;
    return out;
}

QDataStream& operator>>(QDataStream& in, NntpServerHistoNbBytes& histo)
{
    // Read into locals first, so a truncated stream leaves histo untouched. The signed value cast
    // back gives the same 64 bits that were written.
    qint64 bytes = 0;
    QDateTime since;
    in >> bytes >> since;
    if (in.status() == QDataStream::Ok) {
        histo.nbBytes = static_cast<quint64>(bytes);
        histo.sinceDate = since;
    }
    return in;
}
