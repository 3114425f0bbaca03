#include "ThreadParity.h"

#include <QDir>

#include "ParInterface.h"

namespace {
// The owner waits about a second for the worker at shutdown.
const int kTerminateGraceMs = 500;
}

ThreadParity::ThreadParity(QObject *parent)
    : QThread(parent), parInterface(new ParInterface(nullptr))
{
    parInterface->setStopFlag(&stopRequested);
    parInterface->setTerminateGraceMs(kTerminateGraceMs);
    connect(parInterface, &ParInterface::signalProgress, this, &ThreadParity::slotProgress,
            Qt::DirectConnection);
}

ThreadParity::~ThreadParity()
{
    disconnect(parInterface, &ParInterface::signalProgress, this, &ThreadParity::slotProgress);
    delete parInterface;
}

void ThreadParity::addJob(const ParityJob &job)
{
    const bool beforeStart = !isRunning();
    QMutexLocker locker(&mutex);
    jobs.append(QueuedJob{job, beforeStart});
}

void ThreadParity::slotProgress(QString text)
{
    emit UpdateProgressSignal(currentJobId.load(), text);
}

void ThreadParity::run()
{
    stopRequested = false;
    {
        QMutexLocker locker(&mutex);
        // Left-overs from before the start are not this run's work; a job
        // added right after start() is (isRunning() was already true).
        for (int i = jobs.size() - 1; i >= 0; --i) {
            if (jobs.at(i).queuedBeforeStart)
                jobs.removeAt(i);
        }
    }

    while (!stopRequested) {
        bool haveJob = false;
        ParityJob job;
        {
            QMutexLocker locker(&mutex);
            if (!jobs.isEmpty()) {
                job = jobs.takeFirst().job;
                haveJob = true;
            }
        }
        if (!haveJob) {
            msleep(100);
            continue;
        }

        currentJobId = job.jobId;
        job.resultText = QStringLiteral("0");
        QList<QString> files;
        files << QDir::toNativeSeparators(job.par2File)
              << QDir::toNativeSeparators(job.workFolder + QStringLiteral("/*"));
        if (!parInterface->repairArchives(files, 0)) {
            emit parityDoneSignal(job, 9, 1);
            msleep(10);
        } else {
            const int status = parInterface->executeCommand();
            if (status != 0) {
                const quint64 missing = parInterface->getMissingBlocks();
                job.resultText = QString::number(missing ? missing : 1);
            }
            emit parityDoneSignal(job, status, 0);
        }
        msleep(100);
    }
}
