#pragma once

#include <QMetaType>
#include <atomic>
#include <memory>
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
    // An NZB's join keeps a journal beside its working folder, so a run after
    // a crash knows what this one made; a join the user starts gets none.
    bool journaled = false;
    // Its files may be damaged (no PAR2 check vouched for them): the parts
    // stay after their join, so the set can still be repaired and joined again.
    bool keepParts = false;
    // Set once its NZB left the list: the worker writes nothing more of it.
    std::shared_ptr<std::atomic<bool>> removed;
    // Where room is needed, with NoSpace.
    QString noSpaceFolder;
};

Q_DECLARE_METATYPE(UnsplitJob)
