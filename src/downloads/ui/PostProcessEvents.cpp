/*
 * Turns the reports of PAR2, extraction and joining into text and icons in two places: the NZB's
 * row in the download list and row 0 of the connections table. Each report first looks up the
 * NZB's row and is dropped, log line included, when there is none. All reports but par2Finished()
 * then go through show(), which writes both rows and records the NZB and the table text in
 * shownNzb and shownText. nzbsDeleted() uses that record to tell whether the table still shows a
 * step of an NZB that is gone.
 */
#include "downloads/ui/PostProcessEvents.h"

#include <QCoreApplication>
#include <QIcon>
#include <QTableWidget>
#include <QTreeWidgetItem>

#include "QsLog/QsLog.h"
#include "downloads/DownloadProgress.h"
#include "downloads/ui/DownloadListRows.h"
#include "engine/NzbFile.h"
#include "engine/NzbFiles.h"

using Rows = DownloadListRows;

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("MainWindow", text);
}

const QString kPar2 = QStringLiteral(":/images/par2.png");
const QString kWinrar = QStringLiteral(":/images/winrar.png");
const QString kUnsplit = QStringLiteral(":/images/unsplit.png");
const QString kIdle = QStringLiteral(":/images/download_wait.png");

}  // namespace

PostProcessEvents::PostProcessEvents(QTableWidget* serverThreads, QObject* parent)
    : QObject(parent), table(serverThreads)
{}

QTreeWidgetItem* PostProcessEvents::nzbRowOf(NzbFiles* nzb)
{
    if (!nzb || nzb->deleted || nzb->getNbFiles() < 1)
        return nullptr;
    // A file deleted from the list keeps its place in the NZB without a row:
    // the first file that still has one leads to the NZB's row.
    for (const NzbFile* file : nzb->getFilesList()) {
        // File rows are children of their NZB's row, so one file that still has a row is enough to
        // reach it.
        if (QTreeWidgetItem* fileRow = Rows::rowOf(file))
            return fileRow->parent();
    }
    return nullptr;
}

void PostProcessEvents::setPostProcessRow(QTableWidget* table, const QString& icon, const QString& text)
{
    if (!table)
        return;
    QTableWidgetItem* iconCell = table->item(0, 0);
    QTableWidgetItem* textCell = table->item(0, 2);
    // Without an icon only the text cell is needed; with one, a missing cell leaves both
    // untouched, so an icon never appears beside the text of another step.
    if (icon.isEmpty()) {
        if (textCell)
            textCell->setText(text);
        return;
    }
    if (!iconCell || !textCell)
        return;
    iconCell->setIcon(Rows::icon(icon));
    textCell->setText(text);
}

// The row must come from a successful nzbRowOf(). An empty icon leaves the icons of both rows as
// the previous step set them.
void PostProcessEvents::show(NzbFiles* nzb, QTreeWidgetItem* row, const QString& rowText, const QString& icon,
                             const QString& tableText)
{
    Rows::setMessage(row, rowText);
    if (!icon.isEmpty())
        Rows::setIcon(row, icon);
    setPostProcessRow(table, icon, tableText);
    // Recorded even if the table had no cell to write to; nzbsDeleted() compares the cell itself
    // before it resets anything.
    shownNzb = nzb;
    shownText = tableText;
}

void PostProcessEvents::nzbsDeleted()
{
    // shownNzb turns null by itself when the NZB is destroyed, so null alone does not mean that
    // nothing is shown: the empty text does. A null NZB with a text left is a step whose NZB is
    // already freed.
    if (shownText.isEmpty() || (shownNzb && !shownNzb->deleted))
        return;
    // Only while the row still shows that step: the clean-up of another
    // NZB may have written it since.
    const QTableWidgetItem* textCell = table ? table->item(0, 2) : nullptr;
    const bool stillShown = textCell && textCell->text() == shownText;
    shownNzb = nullptr;
    shownText.clear();
    // Written directly rather than through show(), so that idle is not recorded as a step.
    if (stillShown)
        setPostProcessRow(table, kIdle, tr(" Idle"));
}

void PostProcessEvents::par2Progress(const QString& status, NzbFiles* nzb)
{
    QTreeWidgetItem* row = nzbRowOf(nzb);
    if (!row)
        return;
    QString text = status;
    // A doubled percent sign is shown as one: "45%%" becomes "45%".
    text.replace(QStringLiteral("%%"), QStringLiteral("%"));
    // An empty status announces the start of the test; only that is logged, not each progress
    // report after it.
    if (text.isEmpty()) {
        QLOG_INFO() << tr("PAR2 parity test of %1...").arg(nzb->title);
        show(nzb, row, tr("PAR2 parity test..."), kPar2, tr(" PAR2 parity test..."));
    } else {
        show(nzb, row, tr("PAR2 parity test: %1").arg(text), kPar2, tr(" PAR2 parity test: %1").arg(text));
    }
}

void PostProcessEvents::par2Finished(const QString& message, const QString& blocksNeeded, NzbFiles* nzb)
{
    QTreeWidgetItem* row = nzbRowOf(nzb);
    if (!row)
        return;
    // Both values go into one arg() call, so a "%2" inside message stays as it is; chained calls
    // would replace it with the block count. The NZB's row keeps its PAR2 icon, while the table
    // goes back to idle.
    Rows::setMessage(row, tr("%1, %2 block(s) needed").arg(message, blocksNeeded));
    setPostProcessRow(table, kIdle, tr(" Idle"));
    // With the record cleared, a later deletion of this NZB leaves the table row alone.
    shownNzb = nullptr;
    shownText.clear();
    QLOG_INFO() << tr("PAR2 finished for %1: %2, %3 block(s) needed").arg(nzb->title, message, blocksNeeded);
}

void PostProcessEvents::unrarProgress(const QString& percent, NzbFiles* nzb)
{
    QTreeWidgetItem* row = nzbRowOf(nzb);
    if (!row)
        return;
    // Three kinds of report share this parameter: empty for the start, "CLEAN" for the moving and
    // cleaning step, and anything else shown as it came, with no percent sign added.
    if (percent.isEmpty()) {
        QLOG_INFO() << tr("Unrar in progress for %1...").arg(nzb->title);
        show(nzb, row, tr("Unrar in progress..."), kWinrar, tr(" Unrar in progress..."));
    } else if (percent == QLatin1String("CLEAN")) {
        show(nzb, row, tr("Unrar: Moving and cleaning files"), kWinrar,
             tr(" Unrar: Moving and cleaning files"));
    } else {
        show(nzb, row, tr("Unrar progress: %1").arg(percent), kWinrar,
             tr(" Unrar progress: %1").arg(percent));
    }
}

void PostProcessEvents::unrarFinished(NzbFiles* nzb, bool success)
{
    QTreeWidgetItem* row = nzbRowOf(nzb);
    if (!row)
        return;
    if (success) {
        QLOG_INFO() << tr("Unrar finished successfully for %1").arg(nzb->title);
        // The result stays in the table, under the icon already there, until another step replaces
        // it or the NZB is deleted.
        show(nzb, row, tr("Unrar finished successfully"), QString(), tr(" Unrar finished successfully"));
    } else {
        QLOG_ERROR() << tr("Unrar finished with error(s) for %1").arg(nzb->title);
        show(nzb, row, tr("Unrar finished with error(s)"), QString(), tr(" Unrar finished with error(s)"));
    }
}

void PostProcessEvents::unrarNoFileFound(NzbFiles* nzb)
{
    QTreeWidgetItem* row = nzbRowOf(nzb);
    if (!row)
        return;
    QLOG_INFO() << tr("Unrar: no file found for %1").arg(nzb->title);
    show(nzb, row, tr("Unrar: no file found"), QString(), tr(" Unrar: no file found"));
}

void PostProcessEvents::unsplitNoFileFound(NzbFiles* nzb)
{
    QTreeWidgetItem* row = nzbRowOf(nzb);
    if (!row)
        return;
    QLOG_INFO() << tr("Unsplit: no split file found for %1").arg(nzb->title);
    show(nzb, row, tr("Unsplit: no split file found"), QString(), tr(" Unsplit: no split file found"));
}

void PostProcessEvents::unrarError(const QString& message, NzbFiles* nzb)
{
    QTreeWidgetItem* row = nzbRowOf(nzb);
    if (!row)
        return;
    QLOG_ERROR() << tr("Unrar error for %1: %2").arg(nzb->title, message);
    show(nzb, row, tr("Unrar error: %1").arg(message), QString(), tr(" Unrar error: %1").arg(message));
}

void PostProcessEvents::unsplitStart(NzbFiles* nzb)
{
    QTreeWidgetItem* row = nzbRowOf(nzb);
    if (!row)
        return;
    QLOG_INFO() << tr("Unsplit in progress for %1...").arg(nzb->title);
    show(nzb, row, tr("Unsplit in progress..."), kUnsplit, tr(" Unsplit in progress..."));
}

void PostProcessEvents::unsplitProgress(NzbFiles* nzb, quint32 part, quint32 parts)
{
    QTreeWidgetItem* row = nzbRowOf(nzb);
    if (!row)
        return;
    const QString percent = QString::number(DownloadProgress::partPercent(part, parts));
    // The last "%" has no digit after it, so arg() leaves it in place: 40 gives "40%". Nothing is
    // logged here, as this comes repeatedly during one join.
    show(nzb, row, tr("Unsplit in progress: %1%").arg(percent), kUnsplit,
         tr(" Unsplit in progress: %1%").arg(percent));
}

void PostProcessEvents::unsplitDone(NzbFiles* nzb, const QString& error)
{
    QTreeWidgetItem* row = nzbRowOf(nzb);
    if (!row)
        return;
    // An empty error means success; otherwise its text goes to the log and to both rows.
    if (error.isEmpty()) {
        QLOG_INFO() << tr("Unsplit finished successfully for %1...").arg(nzb->title);
        show(nzb, row, tr("Unsplit finished successfully"), QString(), tr(" Unsplit finished successfully"));
    } else {
        QLOG_ERROR() << tr("Unsplit finished with error(s) for %1: %2").arg(nzb->title, error);
        show(nzb, row, tr("Unsplit finished with error(s): %1").arg(error), QString(),
             tr(" Unsplit finished with error(s): %1").arg(error));
    }
}
