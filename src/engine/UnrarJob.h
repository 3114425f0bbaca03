#pragma once

#include <QMetaType>
#include <QString>
#include <QStringList>

// A RAR extraction job, passed by value to the RAR worker and back.
class UnrarJob
{
public:
    quint32 jobId = 0;
    QString workFolder;
    QString extractFolder;
    QString appFolder;
    QString archivePassword;
    QStringList archiveFiles;
};

Q_DECLARE_METATYPE(UnrarJob)
