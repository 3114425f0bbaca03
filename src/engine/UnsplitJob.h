#pragma once

#include <QMetaType>
#include <QString>
#include <QStringList>

// A join job for split sets, passed by value to the unsplit worker and back.
class UnsplitJob
{
public:
    quint32 jobId = 0;
    QString workFolder;
    QString targetFolder;
    QStringList joinedParts;
    QStringList pendingSets;
};

Q_DECLARE_METATYPE(UnsplitJob)
