#pragma once

#include <QMutex>
#include <QPointer>
#include <QString>
#include <QThread>

#include <functional>

#include "postprocess/StreamingContext.h"

class NzbFiles;

// Plays a video of an NZB while it still downloads: makes a fresh numbered
// "Preview" folder, extracts the chosen file of a RAR set into it (or joins a
// split set into it) while the volumes or parts arrive, and starts the video
// player on the growing file. The owner may end a preview at any moment with
// stopPreview(): every wait tests the stop request between short sleeps and
// the library's callback then aborts the pass, so no lock is left held and the
// thread is joined, never terminated.
class ThreadStreamUnrar : public QThread
{
    Q_OBJECT

public:
    explicit ThreadStreamUnrar(QObject* parent = nullptr);
    // Frees the members only: the owner has ended the thread and the player.
    ~ThreadStreamUnrar() override;

    void setStreamFile(const QString& file);
    // The NZB previewed (before start): the preview ends once it is deleted.
    void setNzb(NzbFiles* previewed);
    // The NZB previewed while it still exists; null once it was freed, so an
    // NZB later made at the same address is never taken for it. GUI thread.
    NzbFiles* previewedNzb() const;

    // Read by the preview's own thread while the NZB's preview-running flag
    // holds the NZB; the window goes by previewedNzb().
    NzbFiles* nzb = nullptr;  // not owned, may stay null
    QString streamFile;
    QString password;
    bool rarMode = false;
    bool splitMode = false;
    StreamingContext context;
    // Waits for a missing volume of the RAR pass; waitForVolume when empty.
    std::function<bool(StreamingContext*, const QString&)> volumeWaiter;

    // Folder chosen by run(); empty before, and again once deleted.
    QString getPreviewFolder() const;

    // Owner's stop: asks the pass to end, waits up to waitMilliseconds for
    // the thread, ends the player when asked (and when it still runs), deletes
    // the preview folder once the thread is over and clears the NZB's
    // preview-running flag. True when the thread has ended.
    bool stopPreview(int waitMilliseconds = 1000, bool endPlayer = true);

    // Deletes the preview folder with its content, then forgets it, so a later
    // call never touches a folder that another preview has taken since.
    // True when there is no folder left to delete. Only once the thread is over.
    bool deletePreviewFolder();

    // Ends the player this context started, when it still runs: SIGTERM, then
    // SIGKILL after a short grace. The process id is checked against the
    // player's own command line first, so a reused id is never signalled.
    static void endPlayer(StreamingContext& context);
    // The same without waiting: SIGTERM now, SIGKILL from owner's event loop
    // after the grace when the same player is still there.
    static void endPlayerSoon(StreamingContext& context, QObject* owner);
    static constexpr int kPlayerGraceMs = 400;

    // Starts the player on the first file of the context's preview folder,
    // descending into the first sub-folder while there is no file.
    static void startPlayerOnPreviewFolder(StreamingContext* context);

    // The UnRAR callback of the RAR pass; user data: a StreamCallbackData*.
    // A missing volume is asked for in wide, then narrow characters: only the
    // wide ask waits.
    static int streamVolumeCallback(unsigned int msg, long userData, long p1, long p2);

    // Waits until path exists and its size stays the same over 2 s (the
    // context's intervals). False when
    // a stop was requested, or the download is over and the file never came.
    static bool waitForVolume(StreamingContext* context, const QString& path);

    // Where the chosen entry is written: the last component of its name inside
    // folder; empty when that component is "", "." or "..".
    static QString entryTarget(const QString& folder, const QString& entryName);

signals:
    void signalError(QString text);
    void signalTerminated(QString text);
    void signalNewVolume(QString volume);

protected:
    void run() override;

private:
    bool createPreviewFolder();
    // Both return false on an early failure or a stop (the run ends at once),
    // true when the pass ran to its end; passError tells how it went.
    bool rarPass(bool& passError);
    bool splitPass(bool& passError);
    void endRun(const QString& text);

    QString previewFolder;
    mutable QMutex folderMutex;
    QPointer<NzbFiles> nzbAlive;
};
