#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>

#include <atomic>

// PAR2 verification and repair of one folder against one index file, done by
// Debian's par2 program (par2cmdline). The program runs with an argument list,
// never through a shell, and its progress lines are relayed as they arrive.
//
// Status numbers returned by executeCommand():
//   0..8  par2's own exit code, unchanged (par2cmdline uses the same numbers:
//         0 intact or repaired, 1 damaged but repairable (verify only),
//         2 more recovery blocks needed, 3 bad arguments, 4 insufficient
//         critical data, 5 repair failed, 6 file I/O error, 7 logic error,
//         8 out of memory)
//   7     also when par2 died by a signal we did not send
//   9     par2 could not be started (missing program, no permission)
//   10    the run was cancelled (cancel() or the stop flag); par2 was ended
//   11    par2 could not write for lack of space; the files it had set aside
//         are back under their names (getErrorText() holds its message)
class ParInterface : public QObject
{
    Q_OBJECT
public:
    enum Status {
        StatusSuccess = 0,
        StatusRepairPossible = 1,
        StatusRepairNotPossible = 2,
        StatusInvalidArguments = 3,
        StatusInsufficientCriticalData = 4,
        StatusRepairFailed = 5,
        StatusFileIOError = 6,
        StatusLogicError = 7,
        StatusMemoryError = 8,
        StatusFailedToStart = 9,
        StatusCancelled = 10,
        StatusNoSpace = 11
    };

    explicit ParInterface(QObject* parent = nullptr);
    ~ParInterface() override;

    // Prepares a job: files = { index file, "<working folder>/*" } (either
    // separator), option is reserved and ignored. False when the job cannot
    // run: wrong list, missing index file or folder, no par2 program.
    bool repairArchives(QList<QString> files, unsigned int option);

    // Runs the prepared job to its end and returns its status (see above).
    int executeCommand();

    // Recovery blocks par2 said it still needs ("You need N more recovery
    // blocks"); 0 when it did not say so. Valid after executeCommand().
    quint64 getMissingBlocks() const { return m_missingBlocks; }
    QString getErrorText() const { return m_errorText; }

    // Thread-safe: ends a running par2 (terminate, then kill after the bound).
    void cancel();
    // A flag of the owner, polled while par2 runs; set means cancel.
    void setStopFlag(const std::atomic<bool>* flag) { m_stopFlag = flag; }

    // The par2 program to run; default "par2" from PATH.
    void setProgram(const QString& program) { m_program = program; }
    // How long a terminated par2 may take before it is killed.
    void setTerminateGraceMs(int ms) { m_graceMs = ms; }

    // Arguments executeCommand() will pass (for logs and tests).
    QStringList getArguments() const { return m_arguments; }

signals:
    void signalProgress(QString text);

private:
    bool stopWanted() const;
    void consumeOutput(const QByteArray& bytes, bool flush);
    void handleLine(const QString& line);
    // Identity (device, inode) of each file of the folder, by name.
    using FileIds = QHash<QString, QPair<quint64, quint64>>;
    FileIds folderFileIds() const;
    void removeRepairBackups(const FileIds& before) const;
    // Puts each damaged file par2 set aside back under its name, in place of
    // what par2 left there; false when one could not be put back.
    bool restoreRepairBackups(const FileIds& before) const;

    QString m_program;
    QStringList m_arguments;
    QString m_folder;
    bool m_prepared = false;
    quint64 m_missingBlocks = 0;
    QString m_errorText;
    QString m_noSpaceLine;  // what par2 said when a write found the disk full
    QByteArray m_pending;
    QString m_lastProgress;
    QString m_lastPhase;
    QStringList m_damagedTargets;  // files par2 reported damaged in this run
    QElapsedTimer m_progressClock;
    int m_graceMs = 3000;
    std::atomic<bool> m_cancel{false};
    const std::atomic<bool>* m_stopFlag = nullptr;
};
