#include "downloads/ui/ManualExtractCommands.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QLabel>
#include <QProgressDialog>

#include <memory>

#include "downloads/ui/DownloadListRows.h"
#include "downloads/ui/DownloadListSelection.h"
#include "downloads/ui/DownloadListTreeWidget.h"
#include "engine/DownloadNzbManager.h"
#include "engine/NzbFiles.h"
#include "postprocess/AbstractSplit.h"
#include "postprocess/RarFunctions.h"
#include "postprocess/ThreadUnrar.h"
#include "postprocess/ThreadUnsplit.h"
#include "postprocess/UnsplitBuilder.h"
#include "postprocess/ui/DialogManualRepairExtract.h"
#include "uicommon/AsideWork.h"
#include "uicommon/MessageBoxSeam.h"

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("MainWindow", text);
}

// A joining stopped by its flag ends within one block; an extraction within
// one callback. Workers still busy at the end are left running, not deleted.
const int kUnsplitStopWaitMs = 500;
const int kShutdownWaitMs = 2000;

}  // namespace

ManualExtractCommands::ManualExtractCommands(DownloadListTreeWidget* list, DownloadNzbManager* manager,
                                             QWidget* window, ThreadUnrar*& unrarThread,
                                             ThreadUnsplit*& unsplitThread, QObject* parent)
    : QObject(parent), list(list), manager(manager), window(window), unrarThread(unrarThread),
      unsplitThread(unsplitThread)
{}

ManualExtractCommands::~ManualExtractCommands()
{
    // The window's members may be gone already: only our own children count.
    const QList<QThread*> workers = findChildren<QThread*>(QString(), Qt::FindDirectChildrenOnly);
    for (QThread* worker : workers) {
        if (auto* unrar = qobject_cast<UnrarWorker*>(worker))
            unrar->requestStop();
        else if (auto* unsplit = qobject_cast<UnsplitWorker*>(worker))
            unsplit->requestStop();
    }
    const QDeadlineTimer deadline(kShutdownWaitMs);
    for (QThread* worker : workers) {
        disconnect(worker, nullptr, this, nullptr);
        if (!worker->wait(deadline))
            worker->setParent(nullptr);  // a running thread is never deleted
    }
}

QString ManualExtractCommands::sourceFolder(const NzbFiles* nzb)
{
    return nzb->useDestination ? nzb->getDestinationFolder() : nzb->tempFolder;
}

int ManualExtractCommands::unrarPercent(const QString& text)
{
    if (text.isEmpty())
        return -1;
    QString number = text;
    number.remove(QLatin1Char('%'));
    bool ok = false;
    const int value = number.trimmed().toInt(&ok, 10);
    return ok ? value : 0;
}

int ManualExtractCommands::unsplitPercent(quint32 part, quint32 parts)
{
    if (parts == 0)
        return 0;
    const quint32 percent = quint32(part * 100u) / parts;
    return percent > 100 ? 100 : int(percent);
}

NzbFiles* ManualExtractCommands::selectedCleanedNzb() const
{
    const QList<QTreeWidgetItem*> rows = DownloadListSelection::nzbRows(list->selectedItems());
    if (rows.size() != 1)
        return nullptr;
    for (NzbFiles* nzb : manager->getNzbList()) {
        if (nzb && DownloadListRows::rowOf(nzb) == rows.first() && nzb->cleaned)
            return nzb;
    }
    return nullptr;
}

QProgressDialog* ManualExtractCommands::makeProgressDialog(const QString& label)
{
    auto* dialog = new QProgressDialog(label, tr("Abort"), 0, 100, window);
    // The label names the NZB by its title, the poster's or a web server's
    // text: shown as it is, never read as markup.
    auto* text = new QLabel(dialog);
    text->setTextFormat(Qt::PlainText);
    dialog->setLabel(text);
    dialog->setLabelText(label);
    dialog->setWindowModality(Qt::WindowModal);
    // The end is told by the done slot, not by reaching 100.
    dialog->setAutoReset(false);
    dialog->setAutoClose(false);
    dialog->setMinimumDuration(0);
    // Room for a long title in the label.
    dialog->setMinimumWidth(380);
    dialog->setValue(0);
    return dialog;
}

void ManualExtractCommands::slotExtractNow()
{
    NzbFiles* nzb = selectedCleanedNzb();
    if (!nzb)
        return;
    // Taken now: the NZB may leave the list while the chooser is open, and
    // its files are extracted all the same.
    const QString folder = sourceFolder(nzb);
    const QString title = nzb->title;
    const QString password = nzb->password;
    // As the click found it: a job that ends while the folder is looked at
    // does not let this one through.
    const bool busy = isJobRunning();
    // The folder may sit on a slow or hung mount: it is looked at off the
    // window's thread, which goes on meanwhile.
    bool isDir = false;
    AsideWork::run([&]() { isDir = QFileInfo(folder).isDir(); });
    if (!isDir) {
        MessageBoxSeam::critical(
                window, tr("Gravelwick+"),
                tr("Gravelwick+ cannot process the extraction of '%1': the directory %2 does not exist.")
                        .arg(title, folder));
        return;
    }
    if (busy) {
        MessageBoxSeam::information(window, tr("Gravelwick+"),
                                    tr("Please wait before launching an extraction: another one is "
                                       "currently running."));
        return;
    }

    bool rarSet = false;
    bool splitSet = false;
    AsideWork::run([&]() {
        rarSet = !RarFunctions::findFirstVolumes(folder).isEmpty();
        if (!rarSet) {
            // The joiner only serves as the probe.
            QStringList firstParts;
            splitSet = std::unique_ptr<AbstractSplit>(UnsplitBuilder::createSplit(folder, firstParts)) !=
                       nullptr;
        }
    });
    if (rarSet) {
        const QString destination = MessageBoxSeam::getExistingDirectory(
                window, tr("Choose unrar directory result for '%1'").arg(title), folder);
        if (destination.trimmed().isEmpty())
            return;
        auto* worker = new ThreadUnrar(this);
        worker->deleteSourceFiles = false;  // a manual job keeps the volumes
        unrarThread = worker;
        QProgressDialog* dialog = makeProgressDialog(tr("Extracting '%1'...").arg(title));
        manualProgressDialog = dialog;
        connect(worker, &UnrarWorker::UpdateProgressSignal, this,
                &ManualExtractCommands::slotUnrarNowProgressSignal);
        connect(worker, &UnrarWorker::unrarDoneSignal, this, &ManualExtractCommands::slotUnrarNowDoneSlot);
        connect(dialog, &QProgressDialog::canceled, this, &ManualExtractCommands::slotUnrarNowCanceled);
        worker->start(QThread::NormalPriority);
        dialog->show();
        UnrarJob job;
        job.jobId = 0;
        job.workFolder = folder;
        job.extractFolder = destination;
        job.appFolder = QCoreApplication::applicationDirPath();
        job.archivePassword = password;
        worker->addJob(job);
        return;
    }

    if (!splitSet) {
        MessageBoxSeam::information(window, tr("Gravelwick+"),
                                    tr("Nothing to extract for '%1' in directory %2.").arg(title, folder));
        return;
    }
    const QString destination = MessageBoxSeam::getExistingDirectory(
            window, tr("Choose unsplit directory result for '%1'").arg(title), folder);
    if (destination.trimmed().isEmpty())
        return;
    auto* worker = new ThreadUnsplit(this);
    worker->deleteSourceFiles = false;  // a manual job keeps the parts
    unsplitThread = worker;
    QProgressDialog* dialog = makeProgressDialog(tr("Unsplit '%1'...").arg(title));
    manualProgressDialog = dialog;
    connect(worker, &UnsplitWorker::UpdateProgressSignal, this,
            &ManualExtractCommands::slotUnsplitNowProgress);
    connect(worker, &UnsplitWorker::unsplitDoneSignal, this, &ManualExtractCommands::slotUnsplitNowDoneSlot);
    connect(dialog, &QProgressDialog::canceled, this, &ManualExtractCommands::slotUnsplitNowCanceled);
    worker->start(QThread::NormalPriority);
    dialog->show();
    UnsplitJob job;
    job.jobId = 0;
    job.workFolder = folder;
    job.targetFolder = destination;
    worker->addJob(job);
}

void ManualExtractCommands::slotUnrarNowProgressSignal(QString text, quint32)
{
    const int value = unrarPercent(text);
    if (value >= 0 && manualProgressDialog)
        manualProgressDialog->setValue(value);
}

void ManualExtractCommands::slotUnsplitNowProgress(quint32, quint32 part, quint32 parts)
{
    if (manualProgressDialog)
        manualProgressDialog->setValue(unsplitPercent(part, parts));
}

void ManualExtractCommands::slotUnrarNowDoneSlot(UnrarJob job, int code, quint32 status)
{
    if (sender() && sender() != unrarThread)
        return;
    slotUnrarNowCanceled();
    switch (code) {
    case UnrarWorker::Extracted:
        MessageBoxSeam::information(window, tr("Info"), tr("Unrar successful !"));
        break;
    case UnrarWorker::NoArchive:
        MessageBoxSeam::warning(window, tr("Warning"), tr("No rar file found !"));
        break;
    case UnrarWorker::DestinationFailed:
        MessageBoxSeam::critical(window, tr("Error"), tr("Failed to create destination directory"));
        break;
    case UnrarWorker::NoSpace:
        // The worker's text names the full folder and what did not fit.
        MessageBoxSeam::critical(window, tr("Error"), job.errorText);
        break;
    default:
        MessageBoxSeam::critical(window, tr("Error"),
                                 tr("Unrar error: exit code: %1, exit status: %2").arg(code).arg(status));
        break;
    }
}

void ManualExtractCommands::slotUnsplitNowDoneSlot(UnsplitJob, int code, QString text)
{
    // A report already on its way when the user aborted is not shown.
    if (sender() && sender() != unsplitThread)
        return;
    slotUnsplitNowCanceled();
    switch (code) {
    case UnsplitWorker::Joined:
        MessageBoxSeam::information(window, tr("Info"), tr("Unsplit successful !"));
        break;
    case UnsplitWorker::NoSplitSet:
        MessageBoxSeam::information(window, tr("Info"), tr("Unsplit - no splitted file found"));
        break;
    default:
        MessageBoxSeam::critical(window, tr("Error"), tr("Unsplit error : %1").arg(text));
        break;
    }
}

void ManualExtractCommands::slotUnrarNowCanceled()
{
    ThreadUnrar* worker = unrarThread;
    unrarThread = nullptr;
    if (worker) {
        // The file being written is abandoned; the worker ends on its own.
        worker->requestStop();
        retire(worker);
    }
    closeProgressDialog();
}

void ManualExtractCommands::slotUnsplitNowCanceled()
{
    ThreadUnsplit* worker = unsplitThread;
    unsplitThread = nullptr;
    if (worker) {
        // The join checks the flag between blocks and removes its partial output.
        worker->requestStop();
        worker->wait(kUnsplitStopWaitMs);
        retire(worker);
    }
    closeProgressDialog();
}

void ManualExtractCommands::retire(QThread* worker)
{
    disconnect(worker, nullptr, this, nullptr);
    finishing.append(worker);
    QPointer<QThread> guarded(worker);
    connect(worker, &QThread::finished, this, [this, guarded]() {
        if (!guarded)
            return;
        finishing.removeAll(guarded.data());
        guarded->deleteLater();
    });
    if (!worker->isRunning()) {
        finishing.removeAll(worker);
        worker->deleteLater();
    }
}

void ManualExtractCommands::closeProgressDialog()
{
    QProgressDialog* dialog = manualProgressDialog;
    manualProgressDialog = nullptr;
    if (!dialog)
        return;
    disconnect(dialog, nullptr, this, nullptr);
    dialog->hide();
    dialog->deleteLater();
}

void ManualExtractCommands::slotManualRepairExtract()
{
    DialogManualRepairExtract dialog(window);
    dialog.setWindowFlags(Qt::Sheet);
    dialog.exec();
}
