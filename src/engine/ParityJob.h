#pragma once

#include <QFileInfo>
#include <QList>
#include <QMetaType>
#include <atomic>
#include <memory>
#include <QString>

// A PAR2 verification job, passed by value between the manager and the
// PAR2 worker through queued signals.
class ParityJob
{
public:
    quint32 jobId = 0;
    QString par2File;
    QString appFolder;
    QString workFolder;
    QString resultText;
    int dataFileCount = 0;
    int par2FileCount = 0;
    QList<QFileInfo> folderFiles;
    // An NZB's job keeps a journal beside its working folder (see UnrarJob).
    bool journaled = false;
    // Set once its NZB left the list: the worker writes nothing more of it.
    std::shared_ptr<std::atomic<bool>> removed;
};

Q_DECLARE_METATYPE(ParityJob)
