#pragma once

#include <QDateTime>
#include <QHash>
#include <QMutex>
#include <QStringList>
#include <QThread>
#include <QWaitCondition>

#include <atomic>

// Watches folders for new ".nzb" files. Each file that stopped growing is
// renamed into the cache folder's "NZB" folder and handed over by
// newNzbFileToImport, one file at a time: after a hand-over the thread
// looks into no folder until allowNextFile is called.
class ThreadWatchedFolder : public QThread
{
    Q_OBJECT

public:
    explicit ThreadWatchedFolder(QObject* parent = nullptr);
    // Stops and joins the thread first: a running thread is never destroyed.
    ~ThreadWatchedFolder() override;

    // Replaces both lists when they have the same length; a folder named
    // twice keeps the destination of its first entry.
    void setFolders(const QStringList& folders, const QStringList& destinations);
    QStringList getFolders() const;
    QStringList getDestinations() const;

    // Where imported files go: cacheFolder + "/NZB".
    void setCacheFolder(const QString& cacheFolder);

    // The pause between passes and between two size reads of a new file
    // (2000 and 5000 ms by default); tests shorten them.
    void setIntervals(int passMs, int stabilityMs);

    // Ends the loop at its next check; every wait wakes up for it.
    void stop();
    bool isStopRequested() const { return stopFlag; }

    // The main window took the last file in: the next one may follow.
    void allowNextFile();
    bool isWaitingForHandOver() const { return !handOverAllowed; }

signals:
    void newNzbFileToImport(QString path, QString destination);
    // A file could not be moved into the cache; it is left where it is and
    // not tried again until it changes. The GUI thread logs it.
    void moveFailed(QString path, QString reason);

protected:
    void run() override;

private:
    // Sleeps ms unless stopped meanwhile (or, when wakeOnHandOver, until the
    // hand-over is allowed); false once the stop flag is set.
    bool pause(int ms, bool wakeOnHandOver = false);
    // Waits until the current file's size holds between two reads; false
    // when stopped or when the file went away or was emptied.
    bool waitUntilStable();
    // Renames the current file into target without replacing anything
    // there, under its own name (in a numbered sub-folder when the name is
    // taken); the path it got, or "" with *reason set. A file its folder
    // keeps is not moved.
    QString moveIntoCache(const QString& targetFolder, QString* reason);

    std::atomic<bool> stopFlag{false};
    std::atomic<bool> handOverAllowed{true};
    std::atomic<bool> forgetFailures{false};

    mutable QMutex listMutex;
    QStringList folders;
    QStringList destinations;
    QString cache;
    int passMs = 2000;
    int stabilityMs = 5000;

    QMutex wakeMutex;
    QWaitCondition wake;

    QString currentFile;
    qint64 lastSize = 0;
    // Files whose move failed, with the modification time they had then.
    QHash<QString, QDateTime> failedFiles;
};
