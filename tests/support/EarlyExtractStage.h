#pragma once

#include <QDir>
#include <QSignalSpy>
#include <QStringList>

#include <memory>

#include "SpyWait.h"
#include "engine/UnrarJob.h"
#include "platform/DeferredRemoval.h"
#include "postprocess/RarEarlyExtractor.h"
#include "postprocess/ThreadUnrar.h"

// The early folders in a working folder, marked or not.
inline QStringList earlyFolders(const QString& work)
{
    return QDir(work).entryList({QString(RarEarlyExtractor::kFolderPrefix) + "*"},
                                QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
}

struct EarlyStageOutcome
{
    int code = -1;  // -1: the stage did not end
    QStringList progress;
};

// The RAR worker's extraction stage for work, into destination, taking what
// early extracted while the volumes arrived.
inline EarlyStageOutcome extractStage(const std::shared_ptr<RarEarlyExtractor>& early, const QString& work,
                                      const QString& destination, const QString& password = QString())
{
    ThreadUnrar worker;
    worker.earlyExtractor = early;
    UnrarJob job;
    job.jobId = 3;
    job.workFolder = work;
    job.extractFolder = destination;
    job.journaled = true;
    job.archivePassword = password;
    EarlyStageOutcome out;
    QSignalSpy done(&worker, &ThreadUnrar::unrarDoneSignal);
    QObject::connect(
            &worker, &ThreadUnrar::UpdateProgressSignal, &worker,
            [&out](const QString& text, quint32) { out.progress << text; }, Qt::DirectConnection);
    worker.start();
    worker.addJob(job);
    const bool reported = waitForSignals(done, 1, 60000);
    worker.requestStop();
    // The volumes it freed go on threads of their own, out of the test's way.
    if (!worker.wait(10000) || !reported || !DeferredRemoval::waitUntilDone(30000))
        return out;
    out.code = done.at(0).at(1).toInt();
    return out;
}
