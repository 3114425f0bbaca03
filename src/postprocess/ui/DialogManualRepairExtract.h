#pragma once

#include <QDialog>
#include <QFileInfoList>

#include "engine/ParityJob.h"
#include "engine/UnrarJob.h"
#include "engine/UnsplitJob.h"
#include "postprocess/ThreadParity.h"
#include "postprocess/ThreadUnrar.h"
#include "postprocess/ThreadUnsplit.h"

class QCloseEvent;
class QKeyEvent;
class QLineEdit;
class Ui_DialogManualRepairExtract;

// PAR2 repair, RAR extraction and joining of split sets by hand, on any
// folder, with workers of its own beside the automatic post-processing.
// Source volumes and parts are never deleted. At most one section runs at a
// time, and the dialog cannot be closed while one does.
class DialogManualRepairExtract : public QDialog
{
    Q_OBJECT

public:
    explicit DialogManualRepairExtract(QWidget* parent = nullptr);
    // Ends the three workers and joins them; never terminates a thread.
    ~DialogManualRepairExtract() override;

    Ui_DialogManualRepairExtract* ui;
    ThreadParity threadParity;
    ThreadUnrar threadUnrar;
    ThreadUnsplit threadUnsplit;
    QFileInfoList listPar2Files;
    bool par2Running = false;
    bool unrarRunning = false;
    bool unsplitRunning = false;

    // True while a stopped worker is still finishing an abandoned job; its
    // section cannot start again until the worker has been started afresh.
    bool isWorkerRestarting(const QThread* worker) const;

public slots:
    void slotPar2BrowsePath();
    void slotPar2StopStart();
    void par2DoneSlot(ParityJob job, int code, quint32 flag);
    void par2ProgressSignal(quint32 jobId, QString text);
    void slotUnrarBrowsePath();
    void slotUnrarDestinationBrowsePath();
    void slotUnrarStopStart();
    void unrarProgressSignal(QString text, quint32 jobId);
    void unrarDoneSlot(UnrarJob job, int code, quint32 status);
    void slotUnsplitBrowsePath();
    void slotUnsplitDestinationBrowsePath();
    void slotUnsplitStopStart();
    void unsplitProgress(quint32 jobId, quint32 part, quint32 parts);
    void unsplitDoneSlot(UnsplitJob job, int code, QString text);

    // Closing while a stopped worker winds down waits for it with the
    // window live: the destructor then never holds the window up.
    void done(int result) override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    enum Section { Par2, Unrar, Unsplit };

    bool isReady(Section section) const;
    bool anyRunning() const;
    void enterRunning(Section section);
    void returnToIdle(Section section);
    void updateStartButton(Section section);
    void setBrowseAndExitEnabled(bool enabled);
    void browse(QLineEdit* field, const QString& title, Section section);
    // Tells the user, and is false, when either folder is missing.
    bool foldersExist(const QString& source, const QString& destination);
    void startNextPar2Set();
    void showPar2Result(const ParityJob& job, int code);
    void showUnrarResult(const UnrarJob& job, int code, quint32 status);

    // Brings a stopped worker back: at once when its thread has ended, else
    // when it reports that it finished. Results of the old run that are still
    // queued are delivered first, as results of an abandoned job.
    void restartWhenFinished(Section section);
    void finishRestart(Section section);
    void workerFinished();

    bool windingDown() const;

    bool restarting[3] = {false, false, false};
    bool closePending = false;
    int pendingResult = QDialog::Rejected;
    bool closeByButton = false;  // closed by its window's close button: no result
};
