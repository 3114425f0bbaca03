/*
 * Tells the files of the queue folder apart by the form of their names alone, without reading
 * them.
 */
#include "engine/NzbRecordNames.h"

#include <QFileInfo>
#include <QRegularExpression>

bool NzbRecordNames::isBackupName(const QString& name)
{
    // Only the last suffix counts, in either case: "x.REC" passes too.
    return QFileInfo(name).suffix().toLower() == QLatin1String("rec");
}

bool NzbRecordNames::isRecordName(const QString& name)
{
    // \z, unlike $, refuses a name ending in a line feed.
    static const QRegularExpression re(QStringLiteral("\\ANzb_[0-9]{1,10}\\z"));
    return re.match(name).hasMatch();
}

bool NzbRecordNames::isUnfinishedWrite(const QString& name)
{
    static const QRegularExpression re(QStringLiteral("\\ANzb_[0-9]{1,10}(\\.rec)?\\.[A-Za-z0-9]{6}\\z"));
    return re.match(name).hasMatch();
}

bool NzbRecordNames::isLogName(const QString& name)
{
    static const QRegularExpression re(QStringLiteral("\\ANzb_[0-9]{1,10}\\.log\\z"));
    return re.match(name).hasMatch();
}

bool NzbRecordNames::isSetAsideLog(const QString& name)
{
    static const QRegularExpression re(QStringLiteral("\\ANzb_[0-9]{1,10}\\.log\\.bad-[0-9]{8}-[0-9]{6}\\z"));
    return re.match(name).hasMatch();
}

int NzbRecordNames::recordId(const QString& recordName)
{
    // Skips the four characters of "Nzb_", so "Nzb_42" gives 42; the name must have passed
    // isRecordName.
    return static_cast<int>(recordName.mid(4).toUInt());
}
