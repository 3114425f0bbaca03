#include "postprocess/ThreadParity.h"

#include <QDir>

#include "platform/ParInterface.h"

namespace {
// The owner waits about a second for the worker at shutdown.
const int kTerminateGraceMs = 500;
}  // namespace

ThreadParity::ThreadParity(QObject* parent) : ParityWorker(parent), parInterface(new ParInterface(nullptr))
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

void ThreadParity::addJob(const ParityJob& job)
{
    jobs.add(job);
}

void ThreadParity::start(QThread::Priority priority)
{
    if (isRunning())
        return;
    jobs.clear();
    stopRequested = false;
    QThread::start(priority);
}

void ThreadParity::slotProgress(QString text)
{
    emit UpdateProgressSignal(currentJobId.load(), text);
}

void ThreadParity::run()
{
    while (!stopRequested) {
        ParityJob job;
        if (!jobs.takeNext(job)) {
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
