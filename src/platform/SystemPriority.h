#pragma once

#include <QThread>

// The process's scheduling priority. The four priorities the program offers
// map to nice values; any other priority leaves the process as it is.
class SystemPriority
{
public:
    // Nice value for a priority; false when the priority has no class.
    static bool niceValueFor(QThread::Priority priority, int* nice);

    // Applies the class to every thread of the process (on Linux a nice
    // value belongs to one thread): the main thread takes the class's value,
    // a thread set apart from it keeps its distance. False when the priority
    // has no class or the system refused (raising priority needs privileges).
    static bool setProcessPriority(QThread::Priority priority);

    // Moves the calling thread the given number of nice steps further down
    // (at most to 19). False when the system refused.
    static bool lowerCallingThread(int steps);

    // Nice value of the given thread (0: the calling one).
    static int threadNiceValue(long threadId = 0);
};
