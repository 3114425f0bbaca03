#ifndef ENGINEWORKERS_H
#define ENGINEWORKERS_H

class NzbFiles;
class QObject;
class ThreadClean;
class ThreadParity;
class ThreadUnrar;
class ThreadUnsplit;

// Hands the download engine the workers that live in this library: the
// three file decoder threads and the PAR2, RAR and joining workers of the post-processing
// chain. The program calls install() once at start-up, before any NZB is
// queued or any server started; later calls change nothing.
class EngineWorkers
{
public:
    static void install();

    // The clean-up of a finished NZB, set up as the owner of
    // signalNzbFinished starts it: the NZB and the files its extraction
    // wrote. The caller starts, keeps and deletes it.
    static ThreadClean* createCleanWorker(NzbFiles* nzb, QObject* parent = nullptr);

    // The chain's workers (null before install()).
    static ThreadParity* parityWorker();
    static ThreadUnrar* unrarWorker();
    static ThreadUnsplit* unsplitWorker();

private:
    EngineWorkers() = delete;
};

#endif // ENGINEWORKERS_H
