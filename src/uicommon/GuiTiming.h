#pragma once

#include <QtGlobal>

// GUI-thread timings for the benchmarks: written to standard error when the
// environment variable GRAVELWICK_TIMING is set, nothing otherwise.
//   "timing window-shown rows=N epoch-ms=T"       once, the window is up
//   "timing refresh ms=R gui-cpu-ms=C rows=N"     each once-a-second refresh:
//       R the refresh itself, C the GUI thread's CPU time since the last one
class GuiTiming
{
public:
    static bool enabled();

    static void windowShown(int rows);

    // Measures one refresh from construction to destruction.
    class Refresh
    {
    public:
        explicit Refresh(int rows);
        ~Refresh();
        Q_DISABLE_COPY(Refresh)

    private:
        int rows;
        qint64 startNs = 0;
    };

    // CPU time of the calling thread, in nanoseconds.
    static qint64 threadCpuNs();
};
