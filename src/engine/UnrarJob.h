#pragma once

#include <QMetaType>
#include <atomic>
#include <memory>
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
    // An NZB's job keeps a journal beside its working folder, so a run after
    // a crash knows what this one made; a folder the user chose gets none.
    bool journaled = false;
    // Set once its NZB left the list: the worker writes nothing more of it.
    std::shared_ptr<std::atomic<bool>> removed;
    // Set by the worker when it stops for lack of space: the folder and the error.
    QString noSpaceFolder;
    QString errorText;
};

Q_DECLARE_METATYPE(UnrarJob)
