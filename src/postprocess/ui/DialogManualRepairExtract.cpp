/*
 * Runs PAR2 repair, RAR extraction and joining of split files by hand, each on a worker thread
 * that is started with the window and handed jobs. A start button gives its worker a job and locks
 * the other sections; signals bring progress and the result back to the window. Stopping does not
 * wait: the section goes idle at once, is marked in restarting, and can be used again only after
 * its thread has ended and been started anew. The running and restarting flags decide which
 * buttons work, how late signals are treated and whether closing is put off.
 */
#include "postprocess/ui/DialogManualRepairExtract.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QKeyEvent>

#include "engine/DownloadNzbManager.h"
#include "platform/ParInterface.h"
#include "ui_DialogManualRepairExtract.h"
#include "uicommon/MessageBoxSeam.h"

namespace {
// Bounds the wait for one worker in the destructor's first round; the three waits follow each
// other, so that round can take about 15 seconds.
const int kStopWaitMs = 5000;

// Holds the worker's stop flag set while waiting for its thread to end.
// A negative bound waits until the thread is over.
bool stopAndWait(QThread& worker, std::atomic<bool>& stopFlag, int milliseconds)
{
    // The flag is set again on each turn, about every 50 ms, so it does not stay cleared if the
    // worker resets it. The limit is checked after a wait, so a bound of 5000 can be overrun by
    // one such wait. False means that the thread is still running; one that has already ended
    // gives true at once.
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        stopFlag = true;
        if (worker.wait(50))
            return true;
        if (milliseconds >= 0 && timer.elapsed() >= milliseconds)
            return false;
    }
}
}  // namespace

DialogManualRepairExtract::DialogManualRepairExtract(QWidget* parent)
    : QDialog(parent), ui(new Ui_DialogManualRepairExtract)
{
    // The done signals carry these jobs from the worker threads, and Qt can queue such arguments
    // only for types its meta-object system knows.
    qRegisterMetaType<ParityJob>("ParityJob");
    qRegisterMetaType<UnrarJob>("UnrarJob");
    qRegisterMetaType<UnsplitJob>("UnsplitJob");

    ui->setupUi(this);
    par2Running = unrarRunning = unsplitRunning = false;

    // The worker objects belong to the window's thread but emit from their own, so these calls are
    // queued and the slots run where widgets may be touched.
    connect(&threadParity, &ThreadParity::parityDoneSignal, this, &DialogManualRepairExtract::par2DoneSlot);
    connect(&threadParity, &ThreadParity::UpdateProgressSignal, this,
            &DialogManualRepairExtract::par2ProgressSignal);
    connect(&threadUnrar, &ThreadUnrar::UpdateProgressSignal, this,
            &DialogManualRepairExtract::unrarProgressSignal);
    connect(&threadUnrar, &ThreadUnrar::unrarDoneSignal, this, &DialogManualRepairExtract::unrarDoneSlot);
    connect(&threadUnsplit, &ThreadUnsplit::UpdateProgressSignal, this,
            &DialogManualRepairExtract::unsplitProgress);
    connect(&threadUnsplit, &ThreadUnsplit::unsplitDoneSignal, this,
            &DialogManualRepairExtract::unsplitDoneSlot);
    // Queued: emitted last in each worker's own thread, after all its results.
    connect(&threadParity, &QThread::finished, this, &DialogManualRepairExtract::workerFinished);
    connect(&threadUnrar, &QThread::finished, this, &DialogManualRepairExtract::workerFinished);
    connect(&threadUnsplit, &QThread::finished, this, &DialogManualRepairExtract::workerFinished);

    // Manual runs keep their volumes and parts.
    threadUnrar.deleteSourceFiles = false;
    threadUnsplit.deleteSourceFiles = false;

    // Started last, once the signals are connected and the deletion flags are set, so that no
    // worker runs with either missing. There is no job yet; addJob brings one later.
    threadParity.start(QThread::NormalPriority);
    threadUnrar.start(QThread::NormalPriority);
    threadUnsplit.start(QThread::NormalPriority);
}

DialogManualRepairExtract::~DialogManualRepairExtract()
{
    // This frees only the struct of pointers; the widgets are children of the dialog and go with
    // it. The slots use ui, so the workers are disconnected before any waiting begins.
    delete ui;
    ui = nullptr;
    threadParity.disconnect(this);
    threadUnrar.disconnect(this);
    threadUnsplit.disconnect(this);
    // No thread is cut short: each worker's stop flag ends its loop (par2 and
    // the UnRAR callback are told too); a worker is destroyed only once over.
    threadParity.requestStop();
    threadUnrar.requestStop();
    threadUnsplit.requestStop();
    // All three were told to stop before this first wait, so they wind down side by side. The
    // answers can be ignored because the second round waits without a bound.
    stopAndWait(threadParity, threadParity.stopRequested, kStopWaitMs);
    stopAndWait(threadUnrar, threadUnrar.stopRequested, kStopWaitMs);
    stopAndWait(threadUnsplit, threadUnsplit.stopRequested, kStopWaitMs);
    // A job still inside a library call is let finish: a running thread is
    // never destroyed.
    stopAndWait(threadParity, threadParity.stopRequested, -1);
    stopAndWait(threadUnrar, threadUnrar.stopRequested, -1);
    stopAndWait(threadUnsplit, threadUnsplit.stopRequested, -1);
}

bool DialogManualRepairExtract::isReady(Section section) const
{
    // Asks only for filled-in paths; whether the folders exist is checked when a job is about to
    // start.
    switch (section) {
    case Par2:
        return !ui->lineEditPar2Path->text().isEmpty();
    case Unrar:
        return !ui->lineEditUnrarPath->text().isEmpty() &&
               !ui->lineEditUnrarDestinationPath->text().isEmpty();
    case Unsplit:
        return !ui->lineEditUnsplitPath->text().isEmpty() &&
               !ui->lineEditUnsplitDestinationPath->text().isEmpty();
    }
    return false;
}

bool DialogManualRepairExtract::anyRunning() const
{
    return par2Running || unrarRunning || unsplitRunning;
}

bool DialogManualRepairExtract::isWorkerRestarting(const QThread* worker) const
{
    if (worker == &threadParity)
        return restarting[Par2];
    if (worker == &threadUnrar)
        return restarting[Unrar];
    if (worker == &threadUnsplit)
        return restarting[Unsplit];
    return false;
}

void DialogManualRepairExtract::updateStartButton(Section section)
{
    // Both arrays are indexed by Section, so their order must follow the enum: Par2 is 0, Unrar 1
    // and Unsplit 2.
    QPushButton* buttons[] = {ui->pushButtonStartPar2, ui->pushButtonStartUnrar, ui->pushButtonStartUnsplit};
    const bool running[] = {par2Running, unrarRunning, unsplitRunning};
    if (running[section])
        return;  // its stop button
    if (closePending) {
        buttons[section]->setEnabled(false);
        return;
    }
    // A section whose worker is still being brought back waits for it.
    buttons[section]->setEnabled(isReady(section) && !anyRunning() && !restarting[section]);
}

void DialogManualRepairExtract::setBrowseAndExitEnabled(bool enabled)
{
    ui->pushButtonBrowsePar2Path->setEnabled(enabled);
    ui->pushButtonBrowseUnrarPath->setEnabled(enabled);
    ui->pushButtonBrowseUnrarDestination->setEnabled(enabled);
    ui->pushButtonBrowseUnsplitPath->setEnabled(enabled);
    ui->pushButtonBrowseUnsplitDestination->setEnabled(enabled);
    ui->pushButtonExit->setEnabled(enabled);
}

void DialogManualRepairExtract::enterRunning(Section section)
{
    switch (section) {
    case Par2:
        par2Running = true;
        ui->pushButtonStartPar2->setText(tr("Stop PAR2"));
        break;
    case Unrar:
        unrarRunning = true;
        ui->pushButtonStartUnrar->setText(tr("Stop Unrar"));
        break;
    case Unsplit:
        unsplitRunning = true;
        ui->pushButtonStartUnsplit->setText(tr("Stop Unsplit"));
        break;
    }
    // With the exit button off, Escape and the window's close button are refused too, as both
    // handlers look at its state. The running section's own button stays on to stop the job.
    setBrowseAndExitEnabled(false);
    ui->pushButtonStartPar2->setEnabled(section == Par2);
    ui->pushButtonStartUnrar->setEnabled(section == Unrar);
    ui->pushButtonStartUnsplit->setEnabled(section == Unsplit);
}

void DialogManualRepairExtract::returnToIdle(Section section)
{
    switch (section) {
    case Par2:
        ui->pushButtonStartPar2->setText(tr("Start repairing"));
        ui->lineEditPar2Progress->clear();
        par2Running = false;
        break;
    case Unrar:
        ui->pushButtonStartUnrar->setText(tr("Start Unrar"));
        ui->lineEditUnrarProgress->clear();
        unrarRunning = false;
        break;
    case Unsplit:
        ui->pushButtonStartUnsplit->setText(tr("Start Unsplit"));
        ui->lineEditUnsplitProgress->clear();
        unsplitRunning = false;
        break;
    }
    setBrowseAndExitEnabled(true);
    // The running flag was lowered above, so anyRunning() no longer holds the other sections back;
    // in the opposite order their buttons would stay off.
    for (Section other : {Par2, Unrar, Unsplit}) {
        if (other != section)
            updateStartButton(other);
    }
    if (restarting[section])
        updateStartButton(section);
}

bool DialogManualRepairExtract::foldersExist(const QString& source, const QString& destination)
{
    // An empty path needs its own test, because QDir takes it for the current directory, which
    // would pass as existing.
    if (source.isEmpty() || !QDir(source).exists()) {
        MessageBoxSeam::critical(this, tr("Error"), tr("Directory %1 does not exist.").arg(source));
        return false;
    }
    if (destination.isEmpty() || !QDir(destination).exists()) {
        MessageBoxSeam::critical(this, tr("Error"),
                                 tr("Destination directory %1 does not exist.").arg(destination));
        return false;
    }
    return true;
}

void DialogManualRepairExtract::browse(QLineEdit* field, const QString& title, Section section)
{
    // A blank answer keeps the path that was there. Otherwise the answer is stored as given;
    // trimming serves the test alone.
    const QString answer = MessageBoxSeam::getExistingDirectory(this, title, field->text());
    if (!answer.trimmed().isEmpty())
        field->setText(answer);
    updateStartButton(section);
}

void DialogManualRepairExtract::slotPar2BrowsePath()
{
    browse(ui->lineEditPar2Path, tr("Choose PAR2 directory"), Par2);
}

void DialogManualRepairExtract::slotUnrarBrowsePath()
{
    browse(ui->lineEditUnrarPath, tr("Choose Unrar directory"), Unrar);
}

void DialogManualRepairExtract::slotUnrarDestinationBrowsePath()
{
    browse(ui->lineEditUnrarDestinationPath, tr("Choose Unrar Destination directory"), Unrar);
}

void DialogManualRepairExtract::slotUnsplitBrowsePath()
{
    browse(ui->lineEditUnsplitPath, tr("Choose Unsplit directory"), Unsplit);
}

void DialogManualRepairExtract::slotUnsplitDestinationBrowsePath()
{
    browse(ui->lineEditUnsplitDestinationPath, tr("Choose Unsplit destination"), Unsplit);
}

// ---- PAR2 ----

void DialogManualRepairExtract::slotPar2StopStart()
{
    if (par2Running) {
        // Not waited for here: the window stays live while par2 winds down,
        // and the section comes back once the thread has ended.
        threadParity.requestStop();
        listPar2Files.clear();
        // The order matters: returnToIdle lowers par2Running, so the abandoned job's result is
        // treated as such when it arrives. restartWhenFinished then bars the section, and may
        // deliver that result at once if the thread is already over.
        returnToIdle(Par2);
        restartWhenFinished(Par2);
        return;
    }
    if (restarting[Par2] || anyRunning())
        return;

    const QString folder = ui->lineEditPar2Path->text();
    QDir dir(folder);
    if (folder.isEmpty() || !dir.exists()) {
        MessageBoxSeam::critical(this, tr("Error"), tr("Directory %1 does not exist.").arg(folder));
        return;
    }
    // The sets' index files, as the end of a download finds them.
    listPar2Files = DownloadNzbManager::listPar2IndexFiles(folder);
    if (listPar2Files.isEmpty()) {
        MessageBoxSeam::information(this, tr("Info"), tr("No PAR2 file found in %1.").arg(folder));
        return;
    }
    startNextPar2Set();
}

void DialogManualRepairExtract::startNextPar2Set()
{
    // Both callers make sure that the list is not empty. The count below includes the set just
    // taken: for three index files the jobs carry 3, 2 and 1.
    const QFileInfo file = listPar2Files.takeFirst();
    enterRunning(Par2);
    ParityJob job;
    job.jobId = 0;
    job.par2File = file.absoluteFilePath();
    job.appFolder = QCoreApplication::applicationDirPath();
    job.workFolder = ui->lineEditPar2Path->text();
    job.resultText = QStringLiteral("0");
    job.par2FileCount = listPar2Files.size() + 1;
    threadParity.addJob(job);
}

void DialogManualRepairExtract::showPar2Result(const ParityJob& job, int code)
{
    // The meaning of resultText depends on the code: with 2 it is the number of missing blocks,
    // with StatusNoSpace the explanation shown after the file's name.
    if (code == 0)
        MessageBoxSeam::information(this, tr("Info"), tr("PAR2 successful !"));
    else if (code == 2)
        MessageBoxSeam::warning(this, tr("Warning"),
                                tr("PAR2 : need %1 more block(s) to repair.").arg(job.resultText));
    else if (code == ParInterface::StatusCancelled)  // ended by the user's stop, not a failure of par2
        MessageBoxSeam::critical(this, tr("Error"), tr("Stop required by user"));
    else if (code == ParityWorker::StatusNoSpace)  // the files are as they were: worth another go
        MessageBoxSeam::critical(this, tr("Error"),
                                 tr("Not enough space to repair %1: %2")
                                         .arg(QFileInfo(job.par2File).fileName(), job.resultText));
    else
        MessageBoxSeam::critical(this, tr("Error"), tr("PAR2 error code %1.").arg(code));
}

void DialogManualRepairExtract::par2DoneSlot(ParityJob job, int code, quint32 flag)
{
    Q_UNUSED(flag);
    if (!par2Running) {
        // The job a stop abandoned: its outcome is still told, nothing else.
        showPar2Result(job, code);
        return;
    }
    // Only a success moves on to the next set, so three good sets give one message, after the
    // last. A failure ends the run, and the sets left in the list are replaced at the next start.
    if (code == 0 && !listPar2Files.isEmpty()) {
        startNextPar2Set();
        return;
    }
    showPar2Result(job, code);
    returnToIdle(Par2);
}

void DialogManualRepairExtract::par2ProgressSignal(quint32 jobId, QString text)
{
    Q_UNUSED(jobId);
    // A stopped job may still report, and its text must not refill the field that returnToIdle
    // cleared. Doubled percent signs are made single: 45%% is shown as 45%.
    if (par2Running)
        ui->lineEditPar2Progress->setText(text.replace(QLatin1String("%%"), QLatin1String("%")));
}

// ---- Extraction ----

void DialogManualRepairExtract::slotUnrarStopStart()
{
    if (unrarRunning) {
        // Also wakes a worker already waiting for its next job: its result
        // may still be on its way here.
        threadUnrar.requestStop();
        returnToIdle(Unrar);
        restartWhenFinished(Unrar);
        return;
    }
    if (restarting[Unrar] || anyRunning())
        return;

    const QString source = ui->lineEditUnrarPath->text();
    const QString destination = ui->lineEditUnrarDestinationPath->text();
    if (!foldersExist(source, destination))
        return;
    enterRunning(Unrar);
    UnrarJob job;
    job.jobId = 0;
    job.workFolder = source;
    job.extractFolder = destination;
    job.appFolder = QCoreApplication::applicationDirPath();
    job.archivePassword = ui->lineEditUnrarPassword->text();
    threadUnrar.addJob(job);
}

void DialogManualRepairExtract::unrarProgressSignal(QString text, quint32 jobId)
{
    Q_UNUSED(jobId);
    if (!unrarRunning)
        return;
    if (text.isEmpty())
        ui->lineEditUnrarProgress->setText(tr("Unrar in progress..."));
    else
        ui->lineEditUnrarProgress->setText(tr("Unrar progress: %1").arg(text));
}

void DialogManualRepairExtract::showUnrarResult(const UnrarJob& job, int code, quint32 status)
{
    // The messages for -1 and -2 take the folder from the input fields, not from the job, so they
    // show what the fields hold when the result arrives. The status is shown only for codes
    // without a message of their own.
    switch (code) {
    case 0:
        MessageBoxSeam::information(this, tr("Info"), tr("Unrar successful !"));
        break;
    case -1:
        MessageBoxSeam::critical(this, tr("Error"),
                                 tr("Failed to create destination directory : %1")
                                         .arg(ui->lineEditUnrarDestinationPath->text()));
        break;
    case -2:
        MessageBoxSeam::warning(this, tr("Warning"),
                                tr("No rar file found in directory : %1").arg(ui->lineEditUnrarPath->text()));
        break;
    case -4:
        MessageBoxSeam::critical(this, tr("Error"), tr("Failed to open file"));
        break;
    case -5:
        MessageBoxSeam::critical(this, tr("Error"), tr("Failed to list archives"));
        break;
    case -6:
        MessageBoxSeam::critical(this, tr("Error"), tr("Failed to parse files"));
        break;
    case -7:
        MessageBoxSeam::critical(this, tr("Error"), tr("Stop required by user"));
        break;
    case -8:
        MessageBoxSeam::critical(this, tr("Error"), tr("Unrar error encountered"));
        break;
    case -9:
        MessageBoxSeam::critical(this, tr("Error"), tr("Password needed to extract"));
        break;
    case UnrarWorker::NoSpace:
        // The worker's text names the full folder and what did not fit.
        MessageBoxSeam::critical(this, tr("Error"), job.errorText);
        break;
    default:
        MessageBoxSeam::critical(this, tr("Error"),
                                 tr("Unrar error: exit code: %1, exit status: %2").arg(code).arg(status));
        break;
    }
}

void DialogManualRepairExtract::unrarDoneSlot(UnrarJob job, int code, quint32 status)
{
    // A stopped extraction reports after its section went idle, when another section may already
    // be running. Going idle again would then turn that section's browse and exit buttons back on
    // in the middle of its job. The result itself is shown in both cases, unlike that of a stopped
    // join.
    if (unrarRunning)
        returnToIdle(Unrar);
    showUnrarResult(job, code, status);
}

// ---- Unsplit ----

void DialogManualRepairExtract::slotUnsplitStopStart()
{
    if (unsplitRunning) {
        // The join is abandoned at once: its result, when it comes, is dropped,
        // and the worker is started afresh once its thread is over.
        threadUnsplit.requestStop();
        returnToIdle(Unsplit);
        restartWhenFinished(Unsplit);
        return;
    }
    if (restarting[Unsplit] || anyRunning())
        return;

    const QString source = ui->lineEditUnsplitPath->text();
    const QString destination = ui->lineEditUnsplitDestinationPath->text();
    if (!foldersExist(source, destination))
        return;
    enterRunning(Unsplit);
    UnsplitJob job;
    job.jobId = 0;
    job.workFolder = source;
    job.targetFolder = destination;
    threadUnsplit.addJob(job);
}

void DialogManualRepairExtract::unsplitProgress(quint32 jobId, quint32 part, quint32 parts)
{
    Q_UNUSED(jobId);
    if (!unsplitRunning)
        return;
    // No part count yet: nothing to divide by.
    const quint64 percent = parts == 0 ? 0 : qMin<quint64>(100, quint64(part) * 100 / parts);
    // The percentage is computed in 64 bits, since part times 100 can exceed 32 bits, and is
    // rounded down: part 2 of 3 gives 66. A part number above the count stays at 100.
    ui->lineEditUnsplitProgress->setText(tr("Unsplit in progress: %1%").arg(percent));
}

void DialogManualRepairExtract::unsplitDoneSlot(UnsplitJob job, int code, QString text)
{
    Q_UNUSED(job);
    if (!unsplitRunning)
        return;  // a join the user stopped: no message
    returnToIdle(Unsplit);
    // Code 1 is told as information, not as an error: the folder held nothing to join.
    if (code == 0)
        MessageBoxSeam::information(this, tr("Info"), tr("Unsplit successful !"));
    else if (code == 1)
        MessageBoxSeam::information(this, tr("Info"), tr("Unsplit - no splitted file found"));
    else
        MessageBoxSeam::critical(this, tr("Error"), tr("Unsplit error : %1").arg(text));
}

// ---- Worker restart ----

void DialogManualRepairExtract::restartWhenFinished(Section section)
{
    // Set before the button is updated, which therefore goes off until the worker is back. The
    // other sections may start meanwhile.
    restarting[section] = true;
    updateStartButton(section);
    QThread* workers[] = {&threadParity, &threadUnrar, &threadUnsplit};
    // A thread that is already over may have had its finished signal handled before restarting was
    // set, when workerFinished passes it by. Without this check the section could then stay barred
    // for good.
    if (!workers[section]->isRunning())
        finishRestart(section);
    // else: workerFinished() brings it back once the abandoned job is over
}

void DialogManualRepairExtract::finishRestart(Section section)
{
    // Results the old run queued before it ended are delivered now, while the
    // section still counts them as belonging to the abandoned job.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    // The delivery above runs slots, among them possibly workerFinished, and a result's message
    // box can process further events. If one of these has already brought the section back, it
    // must not be started a second time.
    if (!restarting[section])
        return;
    restarting[section] = false;
    switch (section) {
    case Par2:
        threadParity.start(QThread::NormalPriority);
        break;
    case Unrar:
        threadUnrar.start(QThread::NormalPriority);
        break;
    case Unsplit:
        threadUnsplit.start(QThread::NormalPriority);
        break;
    }
    updateStartButton(section);
    // The last worker to come back carries out a close that done() put off. The exit button has to
    // be on again before close() is called, since closeEvent refuses while it is off.
    if (closePending && !windingDown()) {
        closePending = false;
        setBrowseAndExitEnabled(true);
        if (closeByButton)
            close();
        else
            QDialog::done(pendingResult);
    }
}

void DialogManualRepairExtract::workerFinished()
{
    // One slot serves all three threads and does not ask which one reported: each section that
    // waits for a restart and whose thread is over is brought back.
    QThread* workers[] = {&threadParity, &threadUnrar, &threadUnsplit};
    for (Section section : {Par2, Unrar, Unsplit}) {
        // A stale report of an earlier run is told apart by the thread's state.
        if (restarting[section] && !workers[section]->isRunning())
            finishRestart(section);
    }
}

// ---- Keys and closing ----

void DialogManualRepairExtract::keyPressEvent(QKeyEvent* event)
{
    // Escape works like the exit button: it is swallowed while that button is off, and otherwise
    // reject() leads to done(), which may put the closing off.
    if (event->key() == Qt::Key_Escape) {
        if (ui->pushButtonExit->isEnabled())
            reject();
        return;
    }
    // Not QDialog's handling: Return and Enter press no default button.
    QWidget::keyPressEvent(event);
}

void DialogManualRepairExtract::closeEvent(QCloseEvent* event)
{
    // The button is off while a job runs and also while a close is pending, so closing the window
    // again in that time changes nothing.
    if (!ui->pushButtonExit->isEnabled()) {
        event->ignore();
    } else if (windingDown()) {
        event->ignore();
        done(QDialog::Rejected);
        // This must follow done(), which clears the flag; set before it, the window would later
        // end through QDialog::done with a result.
        closeByButton = true;
    } else {
        event->accept();
    }
}

bool DialogManualRepairExtract::windingDown() const
{
    return restarting[Par2] || restarting[Unrar] || restarting[Unsplit];
}

void DialogManualRepairExtract::done(int result)
{
    // QDialog's accept() and reject() lead here as well, so those ways out also wait for a stopped
    // worker.
    if (!windingDown()) {
        QDialog::done(result);
        return;
    }
    // Nothing new starts meanwhile; the last worker back closes the window.
    closePending = true;
    closeByButton = false;
    pendingResult = result;
    setBrowseAndExitEnabled(false);
    // closePending is set by now, so updateStartButton turns the buttons off even for sections
    // whose paths are filled in.
    for (Section section : {Par2, Unrar, Unsplit})
        updateStartButton(section);
}
