/*
 * Lets the user pick which files of an NZB to download and where to, or a path to save the NZB
 * itself under. setNzb fills the file table and stores each file's index in its row; OK reads the
 * check marks back through that index and removes the unchecked files from the caller's NzbFiles.
 * In save mode OK checks the path and records whether replacing a file was agreed to. The
 * destinations table only feeds the path field, and that field is what getDestinationPath returns.
 * After acceptance the caller reads the mode and the paths from the getters.
 */
#include "downloads/ui/DialogDownloadNzb.h"

#include <QFileInfo>
#include <QHash>
#include <QHeaderView>
#include <QPushButton>
#include <QtMath>

#include <algorithm>

#include "app/AppConfiguration.h"
#include "app/DestinationConfiguration.h"
#include "downloads/ui/DialogDestinationFolders.h"
#include "engine/NzbFile.h"
#include "engine/NzbFiles.h"
#include "ui_DialogDownloadNzb.h"
#include "uicommon/AsideWork.h"
#include "uicommon/MessageBoxSeam.h"

namespace {

// Returned by reference so that the setter can assign through it. The function stays empty until
// one is set, and slotButtonConfigureDestinationsFolders tests for that.
DialogDownloadNzb::DestinationFoldersRunner& destinationFoldersRunner()
{
    static DialogDownloadNzb::DestinationFoldersRunner runner;
    return runner;
}

QString boxTitle()
{
    return QStringLiteral("Gravelwick+");
}

// The name between the first and the last double quote of a subject, when
// it has one; posters put the file name there.
QString fileNameOfSubject(const QString& subject)
{
    // With the subject "a.rar" yEnc, quotes included, first is 0 and last is 6, so the 5
    // characters from position 1 are taken: a.rar. A lone quote makes first equal last, and the
    // whole subject is returned.
    const int first = subject.indexOf(QLatin1Char('"'));
    const int last = subject.lastIndexOf(QLatin1Char('"'));
    if (first >= 0 && last > first)
        return subject.mid(first + 1, last - first - 1);
    return subject;
}

// A size cell that sorts by the bytes it stands for: by its text,
// "512 bytes" would come after "2 Mb".
class SizeItem : public QTableWidgetItem
{
public:
    SizeItem(const QString& text, quint64 bytes) : QTableWidgetItem(text), bytes(bytes) {}
    bool operator<(const QTableWidgetItem& other) const override
    {
        // The table hands over plain items, so the cast finds out whether the other cell carries a
        // byte count too; if not, the base class comparison decides.
        if (const auto* size = dynamic_cast<const SizeItem*>(&other))
            return bytes < size->bytes;
        return QTableWidgetItem::operator<(other);
    }

private:
    quint64 bytes;
};

}  // namespace

// The runner is static and so shared by every instance of the dialog. Setting an empty function
// brings DialogDestinationFolders back into use.
void DialogDownloadNzb::setDestinationFoldersRunner(DestinationFoldersRunner runner)
{
    destinationFoldersRunner() = std::move(runner);
}

DialogDownloadNzb::DialogDownloadNzb(QWidget* parent) : QDialog(parent), ui(new Ui::DialogDownloadNzb)
{
    ui->setupUi(this);
    // The files open sorted by name, descending, until the user clicks a header.
    ui->tableWidgetNzbFilesList->horizontalHeader()->setSortIndicator(0, Qt::DescendingOrder);
    AppConfiguration* config = AppConfiguration::getInstance();
    // Only a starting value: setDestinationPath or a click in the destinations table may replace
    // it. The field keeps its text when the widgets are disabled below, so getDestinationPath
    // still returns the configured folder then.
    ui->lineEditDownloadNzbPath->setText(config->getDestinationFolder());
    fillDestinationsTable();
    if (!config->getDestinationEnabled())
        setDestinationWidgetsEnabled(false);

    // OK goes to a slot of its own instead of straight to accept, so that a refused input leaves
    // the dialog open.
    connect(ui->buttonBox, &QDialogButtonBox::accepted, this, &DialogDownloadNzb::slotButtonOkClicked);
    connect(ui->radioButtonSaveNzb, &QRadioButton::clicked, this,
            &DialogDownloadNzb::slotSaveNzbRadioButtonClicked);
    connect(ui->radioButtonDownloadNzb, &QRadioButton::clicked, this,
            &DialogDownloadNzb::slotDownloadNzbRadioButtonClicked);
    // clicked, unlike toggled, is not emitted by setChecked. The two check box slots untick each
    // other's box and setNzb ticks one, and none of this may start another pass over the check
    // marks.
    connect(ui->checkBoxSelectUnselectAll, &QCheckBox::clicked, this,
            &DialogDownloadNzb::slotSelectAllRadioButtonClicked);
    connect(ui->checkBoxSelectNzbFiles, &QCheckBox::clicked, this, &DialogDownloadNzb::slotSelectPar2Files);
    connect(ui->pushButtonChooseDownloadNzb, &QPushButton::clicked, this,
            &DialogDownloadNzb::slotButtonChooseDestinationPath);
    connect(ui->pushButtonChooseSaveNzb, &QPushButton::clicked, this,
            &DialogDownloadNzb::slotButtonChooseSaveFilePath);
    connect(ui->pushButtonConfigDestinations, &QPushButton::clicked, this,
            &DialogDownloadNzb::slotButtonConfigureDestinationsFolders);
    connect(ui->tableWidgetDestinations, &QTableWidget::itemClicked, this,
            &DialogDownloadNzb::slotDestinationItemClicked);
}

DialogDownloadNzb::~DialogDownloadNzb()
{
    delete ui;
}

// An empty path leaves the folder the constructor took from the configuration.
void DialogDownloadNzb::setDestinationPath(const QString& path)
{
    if (!path.isEmpty())
        ui->lineEditDownloadNzbPath->setText(path);
}

// The pointer is kept, so the object has to live until OK has been handled. Null gives an empty
// table, and OK in download mode then refuses because nothing is checked.
void DialogDownloadNzb::setNzb(NzbFiles* nzbFiles)
{
    nzb = nzbFiles;
    QTableWidget* table = ui->tableWidgetNzbFilesList;
    // Rows are filled unsorted so that each row gets its own file's size; the
    // header's initial order (by name, descending) applies afterwards.
    table->setSortingEnabled(false);
    table->setRowCount(0);
    for (qint64 i = 0; nzb && i < nzb->getNbFiles(); ++i) {
        const NzbFile* file = nzb->getFile(i);
        const int row = table->rowCount();
        table->insertRow(row);
        auto* name = new QTableWidgetItem(fileNameOfSubject(file->getSubject()));
        name->setFlags(name->flags() | Qt::ItemIsUserCheckable);
        name->setCheckState(Qt::Checked);
        // The file's index travels with the item, because sorting moves rows and the row number
        // soon says nothing about the file.
        name->setData(Qt::UserRole, i);
        table->setItem(row, 0, name);
        auto* size = new SizeItem(formatSize(static_cast<double>(file->totalSize)), file->totalSize);
        size->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        table->setItem(row, 1, size);
    }
    table->resizeColumnToContents(0);
    // Turning sorting on sorts at once by the header's current indicator, so this has to come
    // after the last row is filled.
    table->setSortingEnabled(true);
    ui->checkBoxSelectUnselectAll->setChecked(true);
}

// Whatever is not "save" counts as download, so exactly one of this and isSaveSelected is true.
bool DialogDownloadNzb::isDownloadSelected() const
{
    return !ui->radioButtonSaveNzb->isChecked();
}

bool DialogDownloadNzb::isSaveSelected() const
{
    return ui->radioButtonSaveNzb->isChecked();
}

QString DialogDownloadNzb::getDestinationPath() const
{
    return ui->lineEditDownloadNzbPath->text();
}

QString DialogDownloadNzb::getSavePath() const
{
    return ui->lineEditSaveNzbPath->text();
}

// Picks the largest unit that gives at least 1, in steps of 1024, and rounds to two decimals: 1536
// gives 1.5 Kb. Rounding happens after the unit is chosen, so 1048575 reads 1024 Kb and not 1 Mb.
// The 'g' format drops trailing zeros and keeps six significant digits.
QString DialogDownloadNzb::formatSize(double size)
{
    double value = size;
    QString unit = tr("bytes");
    if (size >= 1073741824.0) {
        value = size / 1073741824.0;
        unit = tr("Gb");
    } else if (size >= 1048576.0) {
        value = size / 1048576.0;
        unit = tr("Mb");
    } else if (size >= 1024.0) {
        value = size / 1024.0;
        unit = tr("Kb");
    }
    // std::round rounds halves away from zero.
    const double rounded = std::round(value * 100.0) / 100.0;
    return QString::number(rounded, 'g', 6) + QLatin1Char(' ') + unit;
}

void DialogDownloadNzb::slotButtonOkClicked()
{
    if (isDownloadSelected()) {
        QTableWidget* table = ui->tableWidgetNzbFilesList;
        // The indexes are only collected in this pass. Nothing is removed until it is known that a
        // file stays checked, so a refusal leaves the NZB as it was.
        QList<qint64> unchecked;
        bool anyChecked = false;
        for (int row = 0; row < table->rowCount(); ++row) {
            const QTableWidgetItem* item = table->item(row, 0);
            if (item->checkState() == Qt::Checked)
                anyChecked = true;
            else
                unchecked.append(item->data(Qt::UserRole).toLongLong());
        }
        if (!anyChecked) {
            MessageBoxSeam::critical(this, boxTitle(),
                                     tr("Please check at least one file in the files list"));
            return;
        }
        if (nzb) {
            // Rows come in the table's order, which may give 3, 1, 4. Sorted and walked from the
            // end, 4, 3 and 1 are removed; taking 1 first would turn file 3 into file 2.
            std::sort(unchecked.begin(), unchecked.end());
            // Highest index first, so the lower indexes still name their files.
            for (int k = unchecked.size() - 1; k >= 0; --k)
                nzb->removeFile(nzb->getFile(unchecked.at(k)));
            // The engine pauses PAR2 volumes when it reads an NZB; a choice of
            // volumes only must still download them.
            if (nzb->getFilesByPausedState(true).size() == nzb->getNbFiles()) {
                // Reached only when all remaining files are paused. In a mixed choice the paused
                // files stay paused.
                for (NzbFile* file : nzb->getFilesList())
                    file->paused = false;
            }
        }
    } else {
        const QString path = ui->lineEditSaveNzbPath->text();
        // Trimming serves the test only; getSavePath returns the text as it was typed.
        if (path.trimmed().isEmpty()) {
            MessageBoxSeam::critical(this, boxTitle(),
                                     tr("Please enter the path where the file will be saved"));
            ui->lineEditSaveNzbPath->clear();
            ui->lineEditSaveNzbPath->setFocus(Qt::OtherFocusReason);
            return;
        }
        if (!confirmReplace(path)) {
            ui->lineEditSaveNzbPath->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
    // Comes after the checks, so a refused OK changes no setting. It applies to downloading and
    // saving alike, and an unticked box leaves the setting alone.
    if (ui->checkBoxDontShowWindow->isChecked())
        AppConfiguration::getInstance()->setAutoDownloadNzb(true);
    accept();
}

// An existing file at the save path is replaced only when the user says so.
bool DialogDownloadNzb::confirmReplace(const QString& path)
{
    // Reset first, so that consent given for one path can't carry over to another. Both early "go
    // on" returns leave it false, since nobody was asked.
    replaceConfirmed = false;
    // The save path may lie on a slow or hung mount: looked at off the
    // window's thread, which goes on meanwhile.
    bool present = false;
    bool folder = false;
    // The lambda fills locals by reference and they are read right after, so this relies on run
    // returning only once the lambda is done.
    AsideWork::run([&]() {
        const QFileInfo info(path);
        // exists() follows a link and is false when its target is gone; isSymLink makes such a
        // link count as a taken name too.
        present = info.exists() || info.isSymLink();
        folder = info.isDir();
    });
    if (!present)
        return true;
    if (folder)
        return true;  // the save refuses a folder with its own error box
    if (!MessageBoxSeam::question(this, boxTitle(),
                                  tr("The file %1 already exists.\nDo you want to replace it?").arg(path)))
        return false;
    replaceConfirmed = true;
    return true;
}

void DialogDownloadNzb::setSaveWidgetsEnabled(bool enabled)
{
    ui->labelSaveFileTo->setEnabled(enabled);
    ui->lineEditSaveNzbPath->setEnabled(enabled);
    ui->pushButtonChooseSaveNzb->setEnabled(enabled);
}

// Also switches the destination widgets, whatever the configuration says about them. A caller that
// passes true has to apply that setting again afterwards.
void DialogDownloadNzb::setDownloadWidgetsEnabled(bool enabled)
{
    ui->labelDownloadFilesList->setEnabled(enabled);
    ui->tableWidgetNzbFilesList->setEnabled(enabled);
    ui->checkBoxSelectUnselectAll->setEnabled(enabled);
    ui->labelDownloadTo->setEnabled(enabled);
    setDestinationWidgetsEnabled(enabled);
}

void DialogDownloadNzb::setDestinationWidgetsEnabled(bool enabled)
{
    ui->labelChooseDestination->setEnabled(enabled);
    ui->tableWidgetDestinations->setEnabled(enabled);
    ui->pushButtonConfigDestinations->setEnabled(enabled);
    ui->lineEditDownloadNzbPath->setEnabled(enabled);
    ui->pushButtonChooseDownloadNzb->setEnabled(enabled);
}

void DialogDownloadNzb::slotSaveNzbRadioButtonClicked()
{
    setSaveWidgetsEnabled(true);
    setDownloadWidgetsEnabled(false);
}

void DialogDownloadNzb::slotDownloadNzbRadioButtonClicked()
{
    setSaveWidgetsEnabled(false);
    setDownloadWidgetsEnabled(true);
    // The call above has just enabled the destination widgets, so the configuration's "disabled"
    // must be applied after it.
    if (!AppConfiguration::getInstance()->getDestinationEnabled())
        setDestinationWidgetsEnabled(false);
}

void DialogDownloadNzb::slotSelectAllRadioButtonClicked()
{
    ui->checkBoxSelectNzbFiles->setChecked(false);
    const Qt::CheckState state = ui->checkBoxSelectUnselectAll->isChecked() ? Qt::Checked : Qt::Unchecked;
    QTableWidget* table = ui->tableWidgetNzbFilesList;
    for (int row = 0; row < table->rowCount(); ++row)
        table->item(row, 0)->setCheckState(state);
}

// Ticked, it checks the PAR2 files and unchecks the rest; unticked, it unchecks every row and does
// not bring the former choice back.
void DialogDownloadNzb::slotSelectPar2Files()
{
    ui->checkBoxSelectUnselectAll->setChecked(false);
    const bool par2Only = ui->checkBoxSelectNzbFiles->isChecked();
    QTableWidget* table = ui->tableWidgetNzbFilesList;
    for (int row = 0; row < table->rowCount(); ++row) {
        QTableWidgetItem* item = table->item(row, 0);
        // Tested on the shown name in upper case, so a.vol0+1.par2 matches and a.rar does not.
        const bool par2 = item->text().toUpper().contains(QLatin1String(".PAR2"));
        item->setCheckState(par2Only && par2 ? Qt::Checked : Qt::Unchecked);
    }
}

void DialogDownloadNzb::slotButtonChooseDestinationPath()
{
    const QString folder = MessageBoxSeam::getExistingDirectory(this, tr("Choose Destination directory"),
                                                                ui->lineEditDownloadNzbPath->text());
    // An empty answer keeps the path that is already in the field.
    if (!folder.trimmed().isEmpty())
        ui->lineEditDownloadNzbPath->setText(folder);
}

void DialogDownloadNzb::slotButtonChooseSaveFilePath()
{
    const QString file =
            MessageBoxSeam::getSaveFileName(this, tr("Save NZB File"), QString(), tr("Nzb files (*.nzb)"));
    if (!file.trimmed().isEmpty())
        ui->lineEditSaveNzbPath->setText(file);
}

void DialogDownloadNzb::slotDestinationItemClicked(QTableWidgetItem*)
{
    QTableWidget* table = ui->tableWidgetDestinations;
    const QList<QTableWidgetItem*> selected = table->selectedItems();
    // A click can also clear the selection; the path field then keeps its text.
    if (selected.isEmpty())
        return;
    // The path is in column 1 whichever cell of the row was clicked.
    const QTableWidgetItem* path = table->item(selected.first()->row(), 1);
    if (path)
        ui->lineEditDownloadNzbPath->setText(path->text());
}

void DialogDownloadNzb::slotButtonConfigureDestinationsFolders()
{
    bool accepted = false;
    if (destinationFoldersRunner()) {
        accepted = destinationFoldersRunner()(this);
    } else {
        DialogDestinationFolders folders(this);
        folders.setWindowFlags(Qt::Sheet);
        accepted = folders.exec() == QDialog::Accepted;
    }
    // Refilled only after acceptance. The path field is not touched, even if the destination it
    // came from has changed.
    if (accepted)
        fillDestinationsTable();
}

void DialogDownloadNzb::fillDestinationsTable()
{
    QTableWidget* table = ui->tableWidgetDestinations;
    table->setRowCount(0);
    table->clearContents();
    // Sorting stays off while rows are added: otherwise setting the label could move the row, and
    // the path would land in another one.
    table->setSortingEnabled(false);
    AppConfiguration* config = AppConfiguration::getInstance();
    table->insertRow(0);
    table->setItem(0, 0, new QTableWidgetItem(tr("Default Destination")));
    table->setItem(0, 1, new QTableWidgetItem(config->getDestinationFolder()));
    const QHash<QString, QString>& destinations = config->getDestinationConfiguration()->getDestinations();
    int row = 1;
    // QHash has no fixed order, so rows arrive in any sequence and the sort at the end gives them
    // a steady one. The default destination is sorted in by its label like the others.
    for (auto it = destinations.constBegin(); it != destinations.constEnd(); ++it, ++row) {
        table->insertRow(row);
        table->setItem(row, 0, new QTableWidgetItem(it.key()));
        table->setItem(row, 1, new QTableWidgetItem(it.value()));
    }
    table->resizeColumnToContents(0);
    table->setSortingEnabled(true);
    table->sortByColumn(0, Qt::AscendingOrder);
}
