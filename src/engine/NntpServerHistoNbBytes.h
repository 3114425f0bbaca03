#pragma once

#include <QDateTime>
#include <QObject>

class QDataStream;

// A server's downloaded bytes since a date, kept in its own history file.
class NntpServerHistoNbBytes : public QObject
{
    Q_OBJECT

public:
    explicit NntpServerHistoNbBytes(QObject* parent = nullptr);
    ~NntpServerHistoNbBytes() override;

    void reset();
    void copyFrom(const NntpServerHistoNbBytes& other);

    quint64 nbBytes = 0;
    QDateTime sinceDate;
};

QDataStream& operator<<(QDataStream& out, const NntpServerHistoNbBytes& histo);
QDataStream& operator>>(QDataStream& in, NntpServerHistoNbBytes& histo);
