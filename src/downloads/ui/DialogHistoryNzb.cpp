/*
 * Shows the stored NZB history by date range and name, and exports, downloads or deletes what the
 * user picks. A refresh reads the folder and the entries' dates into two lists with matching
 * indexes; date and filter changes select from those lists, and the table gets its texts in slices
 * over several turns of the event loop. Clicking an entry loads its NZB, and the check marks on
 * its files are mirrored in each file's removed flag. Export and download both write the loaded
 * NZB with that flag applied. Listing, loading, removing and writing go through AsideWork, and the
 * widgets are updated after it returns.
 */
#include "downloads/ui/DialogHistoryNzb.h"

#include <QDateEdit>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSignalBlocker>
#include <QThread>
#include <QTimer>

#include "QsLog/QsLog.h"
#include "app/AppConfiguration.h"
#include "downloads/UtilsNzbCompressUncompress.h"
#include "downloads/ui/PopupCalendar.h"
#include "engine/NzbFile.h"
#include "engine/NzbFiles.h"
#include "engine/SafeNames.h"
#include "ui_DialogHistoryNzb.h"
#include "uicommon/AsideWork.h"
#include "uicommon/ConfigurationNotWritten.h"
#include "uicommon/MessageBoxSeam.h"
#include "uicommon/SizeFormat.h"

namespace {

// Empty until setDateFunction is called; the refresh then reads dates with
// HistoryEntries::dateAdded.
HistoryEntries::DateFunction& dateFunction()
{
    static HistoryEntries::DateFunction function;
    return function;
}

const QString kBoxTitle = QStringLiteral("Gravelwick+");

// A positive number fixes how many rows one slice fills; zero leaves it to the time budget below.
int& rowsPerTurn()
{
    static int rows = 0;
    return rows;
}

// What one turn of the event loop may spend on rows: well under the 50 ms
// a user feels, with the paint and the timers after it.
constexpr qint64 kFillBudgetNs = 8 * 1000 * 1000;

}  // namespace

DialogHistoryNzb::DialogHistoryNzb(QWidget* parent) : QDialog(parent), form(new Ui_DialogHistoryNzb)
{
    form->setupUi(this);

    // The day comes first for every language but "en".
    const QString format = AppConfiguration::getInstance()->getLanguage() == QLatin1String("en")
                                   ? QStringLiteral("MM/dd/yyyy")
                                   : QStringLiteral("dd/MM/yyyy");
    form->dateEditFrom->setDisplayFormat(format);
    form->dateEditTo->setDisplayFormat(format);
    // Both fields start from one reading of the clock. addMonths keeps to the month's length, so
    // 31 March gives the last day of February.
    const QDateTime now = QDateTime::currentDateTime();
    form->dateEditTo->setDateTime(now);
    form->dateEditFrom->setDateTime(now.addMonths(-1));
    // Each field limits the other, so "from" can't pass "to". dateFromChanged and dateToChanged
    // move these limits along with the dates.
    form->dateEditFrom->setMaximumDate(form->dateEditTo->date());
    form->dateEditTo->setMinimumDate(form->dateEditFrom->date());

    // Runs before the signals are connected, so that setting the dates above does not fill the
    // table as well.
    slotRefreshNzbHisto();

    connect(form->pushButtonPopupFrom, &QPushButton::clicked, this, &DialogHistoryNzb::slotPopupFromCalendar);
    connect(form->pushButtonPopupTo, &QPushButton::clicked, this, &DialogHistoryNzb::slotPopupToCalendar);
    connect(form->pushButtonRefresh, &QPushButton::clicked, this, &DialogHistoryNzb::slotRefreshNzbHisto);
    connect(form->pushButtonDeleteSelNzb, &QPushButton::clicked, this,
            &DialogHistoryNzb::slotDeleteNzbSelected);
    connect(form->pushButtonDeleteAllNzbHisto, &QPushButton::clicked, this,
            &DialogHistoryNzb::slotDeleteAllHistory);
    connect(form->pushButtonExportNzb, &QPushButton::clicked, this, &DialogHistoryNzb::slotExportToNzb);
    connect(form->pushButtonDownload, &QPushButton::clicked, this, &DialogHistoryNzb::slotDownloadSelection);
    connect(form->dateEditFrom, &QDateEdit::dateChanged, this, &DialogHistoryNzb::dateFromChanged);
    connect(form->dateEditTo, &QDateEdit::dateChanged, this, &DialogHistoryNzb::dateToChanged);
    connect(form->tableWidgetListNzb, &QTableWidget::itemClicked, this, &DialogHistoryNzb::historyNzbClicked);
    connect(form->tableWidgetListNzbFiles, &QTableWidget::itemClicked, this,
            &DialogHistoryNzb::nzbFileClicked);
    // A box ticked from the keyboard is no click: what is written must still
    // be what is shown checked.
    connect(form->tableWidgetListNzbFiles, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
        // Only column 0 has check boxes. A tick with the mouse arrives through itemClicked too;
        // both runs give the same result because nzbFileClicked recounts from the table.
        if (item && item->column() == 0)
            nzbFileClicked(item);
    });
    connect(form->checkBoxSelectAllFiles, &QCheckBox::clicked, this,
            &DialogHistoryNzb::checkBoxSelectAllFilesClicked);
    connect(form->lineEditNameFilter, &QLineEdit::textChanged, this,
            &DialogHistoryNzb::slotFilterTextChanged);
}

DialogHistoryNzb::~DialogHistoryNzb()
{
    // The dialog owns the loaded NZB, here as in clearLoadedNzb and historyNzbClicked, which
    // delete it before it is replaced.
    delete currentNzb;
    delete form;
}

void DialogHistoryNzb::setDateFunction(HistoryEntries::DateFunction function)
{
    dateFunction() = std::move(function);
}

void DialogHistoryNzb::setRowsPerTurn(int rows)
{
    rowsPerTurn() = rows;
}

// Takes KiB, not bytes, so callers divide first.
QString DialogHistoryNzb::formatSize(double kib)
{
    return SizeFormat::formatSize(kib, "DialogHistoryNzb");
}

void DialogHistoryNzb::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    AppConfiguration* config = AppConfiguration::getInstance();
    // With automatic saving off, the question comes again at the next showing: a "no" is not
    // stored.
    if (config->getAutoSaveHistoNzb())
        return;
    if (!MessageBoxSeam::question(this, kBoxTitle,
                                  tr("Automatic save of your NZB history is not activated. Do you wish to "
                                     "activate it right now ?")))
        return;
    // The setting has to be changed before the save, which writes the configuration out.
    config->setAutoSaveHistoNzb(true);
    saveConfigurationOrTell(this, kBoxTitle);
}

// ---- Listing

void DialogHistoryNzb::clearLoadedNzb()
{
    delete currentNzb;
    // The slots take null to mean "nothing loaded", so the pointer must not outlive the object.
    // The buttons that act on a loaded entry are disabled with it.
    currentNzb = nullptr;
    form->pushButtonDeleteSelNzb->setEnabled(false);
    form->checkBoxSelectAllFiles->setEnabled(false);
    form->labelInfosNbFilesSelected->setText(tr("Selected files : 0"));
    form->labelInfosTotalSize->setText(tr("Size : 0 KiB"));
    form->pushButtonExportNzb->setEnabled(false);
    form->pushButtonDownload->setEnabled(false);
}

void DialogHistoryNzb::populateHistoryTable(const QDate& from, const QDate& to, const QString& filter)
{
    // With a filter text the focus stays where it is, so that the user can go on typing while the
    // table follows.
    if (filter.isEmpty())
        form->dateEditFrom->setFocus();
    // historyNzbClicked ignores a click on the current path. As the loaded NZB is dropped below,
    // the same entry must be loadable again.
    currentHistoryPath.clear();
    // The dates were read with the listing: a keystroke in the filter reads
    // nothing from the disk.
    const QList<int> kept = HistoryEntries::selectIndexes(historyFiles, historyDates, from, to, filter);

    form->tableWidgetListNzb->setRowCount(0);
    form->tableWidgetListNzb->clearContents();
    form->tableWidgetListNzbFiles->setRowCount(0);
    form->tableWidgetListNzbFiles->clearContents();
    clearLoadedNzb();

    // Every row is there at once (its count, its place); their texts come
    // in slices, in order.
    shownEntries = kept;
    filledRows = 0;
    form->tableWidgetListNzb->setRowCount(kept.size());
    // The new number makes a slice still queued for the former list return at once. The first
    // slice runs right here, so the table is not blank until the next turn.
    fillRows(++fillGeneration);
}

// Fills rows from filledRows on until the slice is used up, then queues itself for the rest. The
// generation tells whether the list it was queued for is still the one shown.
void DialogHistoryNzb::fillRows(quint64 generation)
{
    if (generation != fillGeneration)
        return;
    QTableWidget* table = form->tableWidgetListNzb;
    const QString format = tr("dd/MM/yyyy hh:mm:ss");
    const int limit = rowsPerTurn();
    const int first = filledRows;
    QElapsedTimer clock;
    clock.start();
    // With a row limit of 10 the loop stops after 10 rows. Without one, the clock is read only
    // after each 64 rows, so a slice of 200 rows looks at it after 64, 128 and 192. Both ways at
    // least one row is filled per turn, so the filling comes to an end.
    while (filledRows < shownEntries.size()) {
        if (limit > 0 ? filledRows - first >= limit
                      : (filledRows - first) % 64 == 0 && filledRows > first &&
                                clock.nsecsElapsed() > kFillBudgetNs)
            break;
        const int row = filledRows++;
        const int index = shownEntries.at(row);
        const QFileInfo& entry = historyFiles.at(index);
        table->setItem(row, 0, new QTableWidgetItem(historyDates.at(index).toString(format)));
        auto* name = new QTableWidgetItem(HistoryEntries::shownName(entry.fileName()));
        // The full path is kept beside the shown name, which need not be the file's name.
        // selectedHistoryPath reads it from here.
        name->setData(Qt::UserRole, entry.absoluteFilePath());
        table->setItem(row, 1, name);
    }
    // Sized by what is there: the first slice already shows the dates whole.
    if (first == 0 || filledRows == shownEntries.size())
        table->resizeColumnToContents(0);
    // A zero timer lets waiting events go first. With the dialog as its context, the call is
    // dropped if the dialog is destroyed before then.
    if (filledRows < shownEntries.size())
        QTimer::singleShot(0, this, [this, generation]() { fillRows(generation); });
}

void DialogHistoryNzb::slotRefreshNzbHisto()
{
    // Years of history on a disk busy with a download's data: the listing
    // and each entry's date, thousands of file reads, happen aside.
    const QString folder = AppConfiguration::getInstance()->getHistoNzbFolder();
    // Copied before the work starts, so the work aside uses its own function and does not read the
    // shared one.
    const HistoryEntries::DateFunction date = dateFunction() ? dateFunction() : HistoryEntries::dateAdded;
    QFileInfoList listed;
    QVector<QDateTime> dates;
    AsideWork::run([&folder, &date, &listed, &dates]() {
        listed = UtilsNzbCompressUncompress::listHistoryFolder(folder);
        dates.reserve(listed.size());
        // One date per entry, in the listing's order: the selection and fillRows use the same
        // index for both lists.
        for (const QFileInfo& entry : qAsConst(listed))
            dates.append(date(entry));
    });
    // The results replace the old lists only now, and the new fill follows directly. A slice
    // queued for the old list would use old indexes on new lists; the change of generation in
    // populateHistoryTable stops it.
    historyFiles = listed;
    historyDates = dates;
    populateHistoryTable(form->dateEditFrom->date(), form->dateEditTo->date(),
                         form->lineEditNameFilter->text());
}

void DialogHistoryNzb::slotFilterTextChanged(const QString& text)
{
    populateHistoryTable(form->dateEditFrom->date(), form->dateEditTo->date(), text);
}

void DialogHistoryNzb::dateFromChanged(const QDate& date)
{
    // "from" can't be later than "to", so the new minimum does not move the other date and the
    // table is filled only once.
    form->dateEditTo->setMinimumDate(date);
    populateHistoryTable(form->dateEditFrom->date(), form->dateEditTo->date(),
                         form->lineEditNameFilter->text());
}

void DialogHistoryNzb::dateToChanged(const QDate& date)
{
    form->dateEditFrom->setMaximumDate(date);
    populateHistoryTable(form->dateEditFrom->date(), form->dateEditTo->date(),
                         form->lineEditNameFilter->text());
}

// ---- Calendar

void DialogHistoryNzb::slotPopupFromCalendar()
{
    popupCalendar(form->dateEditFrom);
}

void DialogHistoryNzb::slotPopupToCalendar()
{
    popupCalendar(form->dateEditTo);
}

// Opens the calendar at the field's lower left corner and holds the picked day within the range:
// with "to" on 10 May, picking 20 May for "from" gives 10 May.
void DialogHistoryNzb::popupCalendar(QDateEdit* dateEdit)
{
    const QPoint corner = dateEdit->mapToGlobal(QPoint(0, dateEdit->height()));
    QDate picked = PopupCalendar::getDate(this, dateEdit->date(), corner);
    if (dateEdit == form->dateEditFrom && picked > form->dateEditTo->date())
        picked = form->dateEditTo->date();
    if (dateEdit == form->dateEditTo && picked < form->dateEditFrom->date())
        picked = form->dateEditFrom->date();
    // A changed date refills the table through dateChanged; picking the same day again does
    // nothing.
    dateEdit->setDate(picked);
    // Has to follow setDate: with an empty filter, the refill puts the focus on the "from" field,
    // even when "to" was edited.
    dateEdit->setFocus();
}

// ---- The loaded entry

bool DialogHistoryNzb::selectedHistoryPath(QString* path) const
{
    QTableWidget* table = form->tableWidgetListNzb;
    const QList<QTableWidgetItem*> selected = table->selectedItems();
    if (selected.isEmpty())
        return false;
    // Rows exist before their texts do, so the name cell of a row not yet filled may be missing.
    // The callers then do nothing.
    const QTableWidgetItem* nameItem = table->item(selected.first()->row(), 1);
    if (!nameItem)
        return false;
    *path = nameItem->data(Qt::UserRole).toString();
    return true;
}

void DialogHistoryNzb::showFilesChecked(int count, DownloadProgress::ByteSum totalBytes)
{
    form->labelInfosNbFilesSelected->setText(tr("Selected files : %1").arg(count));
    form->labelInfosTotalSize->setText(tr("Size : %1").arg(formatSize(double(totalBytes / 1024))));
    // With nothing checked there is nothing to write, so both buttons follow the count.
    form->pushButtonExportNzb->setEnabled(count > 0);
    form->pushButtonDownload->setEnabled(count > 0);
}

void DialogHistoryNzb::historyNzbClicked(QTableWidgetItem*)
{
    QString path;
    // A click on the entry already shown is ignored, which keeps the check marks the user has set.
    if (!selectedHistoryPath(&path) || path == currentHistoryPath)
        return;

    setCursor(Qt::WaitCursor);
    currentHistoryPath = path;
    form->tableWidgetListNzbFiles->setRowCount(0);
    form->tableWidgetListNzbFiles->clearContents();
    form->checkBoxSelectAllFiles->setEnabled(false);

    NzbFiles* loaded = nullptr;
    QString error;
    bool readOk = false;
    // A large entry takes a while to uncompress and parse.
    QThread* const windowThread = thread();
    // A QObject belongs to the thread that made it, and only that thread may hand it over. So
    // moveToThread is called inside the work, not after it.
    AsideWork::run([&path, &loaded, &error, &readOk, windowThread]() {
        readOk = UtilsNzbCompressUncompress::loadNzbHistory(path, loaded, error);
        if (readOk && loaded)
            loaded->moveToThread(windowThread);
    });
    if (!readOk) {
        // The files of the entry shown before are gone from the table, so
        // nothing may still export or download them.
        clearLoadedNzb();
        unsetCursor();
        MessageBoxSeam::critical(this, tr("Error"), tr("Error : %1").arg(error));
        return;
    }
    delete currentNzb;
    currentNzb = loaded;
    // Done before the rows are filled: nzbFileClicked pairs row i with file i, so a change of
    // order later would tie check marks to the wrong files.
    currentNzb->sortPar2Files(AppConfiguration::getInstance()->getAutoSmartDownload());

    QTableWidget* files = form->tableWidgetListNzbFiles;
    const int count = int(currentNzb->getNbFiles());
    // Counted once, below, not once per row filled.
    const QSignalBlocker quiet(files);
    files->setRowCount(count);
    DownloadProgress::ByteSum total = 0;
    for (int i = 0; i < count; ++i) {
        NzbFile* file = currentNzb->getFile(quint64(i));
        auto* name = new QTableWidgetItem(SafeNames::subjectName(file->getSubject()));
        name->setCheckState(Qt::Checked);
        files->setItem(i, 0, name);
        // Shown in KiB without a unit: 1048576 bytes read 1024.
        auto* size = new QTableWidgetItem(QString::number(file->totalSize / 1024));
        size->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        files->setItem(i, 1, size);
        // Matches the check mark set above, so an entry exported without further clicks is written
        // whole.
        file->removed = false;
        total += file->totalSize;
    }
    files->resizeColumnToContents(0);
    form->checkBoxSelectAllFiles->setChecked(true);
    form->checkBoxSelectAllFiles->setEnabled(true);
    form->pushButtonDeleteSelNzb->setEnabled(true);
    showFilesChecked(count, total);
    unsetCursor();
}

// Recounts all rows and sets every file's flag anew, whichever item changed; that is why the item
// is not used and may be null.
void DialogHistoryNzb::nzbFileClicked(QTableWidgetItem*)
{
    if (!currentNzb)
        return;
    QTableWidget* files = form->tableWidgetListNzbFiles;
    int checked = 0;
    DownloadProgress::ByteSum total = 0;
    // Bounded by both counts, so no row without a file and no file without a row is touched.
    for (int i = 0; i < files->rowCount() && i < currentNzb->getNbFiles(); ++i) {
        NzbFile* file = currentNzb->getFile(quint64(i));
        const QTableWidgetItem* item = files->item(i, 0);
        // The writer leaves removed files out: removed is "not checked".
        if (item && item->checkState() == Qt::Checked) {
            ++checked;
            total += file->totalSize;
            file->removed = false;
        } else {
            file->removed = true;
        }
    }
    showFilesChecked(checked, total);
}

void DialogHistoryNzb::checkBoxSelectAllFilesClicked()
{
    if (!currentNzb)
        return;
    const Qt::CheckState state = form->checkBoxSelectAllFiles->isChecked() ? Qt::Checked : Qt::Unchecked;
    QTableWidget* files = form->tableWidgetListNzbFiles;
    {
        // Each change of state would otherwise start a full recount through itemChanged: 100
        // recounts for 100 rows instead of the single one below.
        const QSignalBlocker quiet(files);
        for (int i = 0; i < files->rowCount(); ++i) {
            if (QTableWidgetItem* item = files->item(i, 0))
                item->setCheckState(state);
        }
    }
    nzbFileClicked(nullptr);
}

// ---- Deleting

void DialogHistoryNzb::slotDeleteNzbSelected()
{
    // Read before the question, so the entry removed is the one that was selected when the user
    // was asked.
    QString path;
    if (!selectedHistoryPath(&path))
        return;
    if (!MessageBoxSeam::question(this, kBoxTitle, tr("Do you really want to delete the selected NZB?")))
        return;
    // A disk busy with a download's data can hold even one removal.
    bool removed = false;
    AsideWork::run([&path, &removed]() { removed = QFile::remove(path); });
    if (!removed) {
        QLOG_WARN() << tr("Could not delete the NZB history file %1").arg(path);
    }
    // Also after a failed removal: the folder is read again, and an entry that is still there
    // shows up again.
    slotRefreshNzbHisto();
}

void DialogHistoryNzb::slotDeleteAllHistory()
{
    if (!MessageBoxSeam::question(this, kBoxTitle, tr("Do you really want to delete all your NZB history?")))
        return;
    // Years of history on a disk busy with a download's data: thousands of
    // removals the window must not wait for.
    const QString folder = AppConfiguration::getInstance()->getHistoNzbFolder();
    QStringList failed;
    AsideWork::run([folder, &failed]() {
        // The folder is listed anew, so entries that the dates or the filter keep out of the table
        // are deleted too.
        for (const QFileInfo& entry : UtilsNzbCompressUncompress::listHistoryFolder(folder)) {
            if (!QFile::remove(entry.absoluteFilePath()))
                failed << entry.absoluteFilePath();
        }
    });
    // A failed removal does not stop the others. The paths are collected and logged once the work
    // is over.
    for (const QString& path : qAsConst(failed))
        QLOG_WARN() << tr("Could not delete the NZB history file %1").arg(path);
    slotRefreshNzbHisto();
}

// ---- Writing the checked files out

bool DialogHistoryNzb::checkedNzbDocument(QByteArray* document)
{
    if (!currentNzb) {
        MessageBoxSeam::critical(this, tr("Error"),
                                 tr("No NZB is loaded: choose a history entry whose files can be read"));
        return false;
    }
    // Files marked as removed are left out, so the document holds just the checked ones.
    currentNzb->writeNzb(document);
    return true;
}

void DialogHistoryNzb::slotExportToNzb()
{
    // The document is made before the chooser opens and holds the choice as it was when the button
    // was pressed.
    QByteArray document;
    if (!checkedNzbDocument(&document))
        return;
    const QString path =
            MessageBoxSeam::getSaveFileName(this, tr("Save NZB File"), QString(), tr("Nzb files (*.nzb)"));
    if (path.trimmed().isEmpty())
        return;
    const QFileInfo target(path);
    QString error;
    // The chooser does not ask about replacing: a taken name gets a new one.
    QString written;
    // The file's sync on a disk busy with a download's data must not
    // freeze the window.
    AsideWork::run([&]() {
        // Returns the path really written; an empty one means failure, with the reason in error.
        written = HistoryEntries::writeNewFile(target.absolutePath(), target.fileName(), document, &error);
    });
    if (written.isEmpty()) {
        QLOG_ERROR() << error;
        MessageBoxSeam::critical(this, tr("Error"), tr("Failed to export the NZB: %1").arg(error));
        return;
    }
    // A different path means that the wanted name was taken, and the user has to learn the new
    // one. Absolute forms are compared because the chosen path may be written differently.
    if (QFileInfo(written).absoluteFilePath() != target.absoluteFilePath())
        MessageBoxSeam::information(this, kBoxTitle,
                                    tr("%1 already exists; the NZB was saved as %2").arg(path, written));
}

void DialogHistoryNzb::slotDownloadSelection()
{
    QByteArray document;
    if (!currentNzb) {
        // Called just for its error box; with no NZB loaded it never touches the document.
        checkedNzbDocument(&document);
        return;
    }
    // Must come before getFile(0) below, which needs at least one file.
    if (currentNzb->getNbFiles() == 0) {
        MessageBoxSeam::critical(this, tr("Error"),
                                 tr("The NZB you wish to download does not contain any file to download"));
        return;
    }
    // Named after the first file of the entry, whether that file is checked or not.
    const QString name = HistoryEntries::downloadName(currentNzb->getFile(0)->getSubject());
    const QString folder = AppConfiguration::getInstance()->getCacheFolder() + QStringLiteral("/NZB");
    QString error;
    QString written;
    checkedNzbDocument(&document);
    // The cache folder may lie on a slow or hung mount: even making sure it
    // is there waits off the window's thread.
    AsideWork::run([&]() {
        // A folder that can't be made leaves written empty, just as a failed write does, so one
        // test below covers both.
        if (!QDir().mkpath(folder))
            error = tr("Failed to create folder %1").arg(folder);
        else
            written = HistoryEntries::writeNewFile(folder, name + QStringLiteral(".nzb"), document, &error);
    });
    if (written.isEmpty()) {
        QLOG_ERROR() << error;
        MessageBoxSeam::critical(this, tr("Error"), tr("Failed to download the selection: %1").arg(error));
        return;
    }
    // Carries the path really written, which may differ from the name asked for when that was
    // taken.
    emit historyNzbToDownload(written);
}
