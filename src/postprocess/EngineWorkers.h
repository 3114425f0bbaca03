#ifndef ENGINEWORKERS_H
#define ENGINEWORKERS_H

// Hands the download engine the workers that live in this library: the
// in-memory article decoder of the connections and the three file decoder
// threads of the download manager. The program calls install() once at
// start-up, before any NZB is queued or any server started.
class EngineWorkers
{
public:
    static void install();

private:
    EngineWorkers() = delete;
};

#endif // ENGINEWORKERS_H
