#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

class NzbFile;

// The output names one NZB gives its posted files, and what its queue
// record keeps of them (in the NZB's spare text) so that a restart gives
// every file the same name again. See NzbFiles::claimOutputNames.
class NzbOutputClaims
{
public:
    // NzbFiles::claimNumbers.
    static QVector<quint32> claimNumbers(const QStringList& names, const QVector<qint64>& kept);
    // Once: later calls keep the names given. spareText is the NZB's, read
    // and brought up to date.
    void claim(const QList<NzbFile*>& files, QString& spareText);
    static void restorePlacedParts(const QList<NzbFile*>& files, const QString& spareText);
    QString recordSpareText(const QList<NzbFile*>& files, const QString& spareText) const;
    // What NzbFile::outputName gives.
    QString outputName(const NzbFile* file, const QString& posted) const;

private:
    struct ClaimedFile
    {
        QString name;  // its subject's, lower case
        QString subject;
    };
    bool namesClaimed = false;
    QVector<ClaimedFile> claimedFiles;  // in claim order
    QSet<QString> claimedNames;         // lower case, every name taken
};
