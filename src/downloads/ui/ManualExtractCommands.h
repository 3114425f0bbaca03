#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QProgressDialog>
#include <QString>

#include "engine/UnrarJob.h"
#include "engine/UnsplitJob.h"

class DownloadListTreeWidget;
class DownloadNzbManager;
class NzbFiles;
class QThread;
class QWidget;
class ThreadUnrar;
class ThreadUnsplit;

// The download list's "Extract successful download": the RAR set of one
// finished NZB is extracted, or its split set joined, into a folder the user
// picks, behind a window-modal progress dialog, and a box tells the end. One
// such job runs at a time; the volumes and parts always stay. Also opens the
// manual repair dialog of the Tools menu.
class ManualExtractCommands : public QObject
{
    Q_OBJECT
public:
    // unrarThread and unsplitThread are the window's members for the running
    // job (its close path stops them); they are null while none runs.
    ManualExtractCommands(DownloadListTreeWidget* list, DownloadNzbManager* manager, QWidget* window,
                          ThreadUnrar*& unrarThread, ThreadUnsplit*& unsplitThread,
                          QObject* parent = nullptr);
    // Stops the workers still finishing and joins them with a bound; one
    // that is still busy is left to the end of the process, never deleted.
    ~ManualExtractCommands() override;

    QProgressDialog* progressDialog() const { return manualProgressDialog; }
    bool isJobRunning() const { return unrarThread || unsplitThread; }
    // Workers stopped but not over yet (tests).
    int finishingWorkers() const { return finishing.size(); }

    // The folder the clean-up left the NZB's files in.
    static QString sourceFolder(const NzbFiles* nzb);
    // The dialog's value for a worker text ("37 %"); -1 for an empty text.
    static int unrarPercent(const QString& text);
    static int unsplitPercent(quint32 part, quint32 parts);

public slots:
    void slotExtractNow();
    void slotUnrarNowProgressSignal(QString text, quint32 jobId);
    void slotUnrarNowDoneSlot(UnrarJob job, int code, quint32 status);
    void slotUnrarNowCanceled();
    void slotUnsplitNowProgress(quint32 jobId, quint32 part, quint32 parts);
    void slotUnsplitNowDoneSlot(UnsplitJob job, int code, QString text);
    void slotUnsplitNowCanceled();
    void slotManualRepairExtract();

private:
    NzbFiles* selectedCleanedNzb() const;
    QProgressDialog* makeProgressDialog(const QString& label);
    // Disconnects a worker, and deletes it once its thread is over.
    void retire(QThread* worker);
    void closeProgressDialog();

    DownloadListTreeWidget* list;
    DownloadNzbManager* manager;
    QWidget* window;
    ThreadUnrar*& unrarThread;
    ThreadUnsplit*& unsplitThread;
    QPointer<QProgressDialog> manualProgressDialog;
    QList<QThread*> finishing;
};
