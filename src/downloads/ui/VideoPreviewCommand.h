#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <functional>

class DownloadListTreeWidget;
class DownloadNzbManager;
class DialogStreamingChoice;
class NzbFiles;
class QAction;
class QAbstractButton;
class QWidget;
class ThreadStreamUnrar;

// The download list's "Video Preview": plays a video of an NZB while it still
// downloads, from its RAR set or its split set, in the configured player, and
// stops such a preview again. Preview threads are never terminated: a stop
// asks them by flag and joins them with a bound; the player is ended only
// while it is still the process the preview started; a preview's folder is
// forgotten once deleted, and a folder another preview holds is never deleted.
class VideoPreviewCommand : public QObject
{
    Q_OBJECT
public:
    // previewThreads: the window's list of every preview started (its close
    // path ends them); the threads get window as their parent.
    VideoPreviewCommand(DownloadListTreeWidget* list, DownloadNzbManager* manager, QWidget* window,
                        QList<ThreadStreamUnrar*>& previewThreads, QAbstractButton* button, QAction* action,
                        QObject* parent = nullptr);

    // Runs a choice dialog; exec when not set.
    void setChoiceRunner(std::function<int(DialogStreamingChoice&)> runner) { runChoice = std::move(runner); }
    // How long a stop waits for a preview thread before finishing the stop
    // once that thread is over.
    void setStopWaitMs(int ms) { stopWaitMs = ms; }
    // How often a RAR preview looks for a volume still to come, and how long
    // its size must hold before it is read.
    void setVolumePollIntervals(int missingMs, int stableMs)
    {
        missingVolumePollMs = missingMs;
        volumeStablePollMs = stableMs;
    }

public slots:
    void slotStream();

private:
    NzbFiles* selectedNzb() const;
    // After a dialog: the window went on meanwhile, and the NZB may have
    // ended its download or left the list.
    bool stillOffered(const NzbFiles* nzb) const;
    void showWidgets(bool stopOffered, bool enabled);
    void start(NzbFiles* nzb);
    bool startRar(NzbFiles* nzb, const QStringList& volumes, const QString& player);
    bool startSplit(NzbFiles* nzb, const QString& player);
    // Index chosen, -1 when the dialog was not accepted; no dialog for one choice.
    int choose(int mode, const QString& label, const QStringList& choices);
    void launch(NzbFiles* nzb, ThreadStreamUnrar* thread);
    void stop(NzbFiles* nzb);
    // Ends the player and deletes the folder of a preview whose thread is over.
    void finishStop(ThreadStreamUnrar* thread);

    DownloadListTreeWidget* list;
    DownloadNzbManager* manager;
    QWidget* window;
    QList<ThreadStreamUnrar*>& previewThreads;
    QAbstractButton* button;
    QAction* action;
    std::function<int(DialogStreamingChoice&)> runChoice;
    int stopWaitMs = 1000;
    int missingVolumePollMs = 3000;
    int volumeStablePollMs = 2000;
};
