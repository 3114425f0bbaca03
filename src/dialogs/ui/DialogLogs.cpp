#include "dialogs/ui/DialogLogs.h"

#include <QCloseEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPointer>
#include <QRegularExpression>
#include <QShowEvent>
#include <QTableWidgetItem>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <functional>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include "app/AppConfiguration.h"
#include "ui_DialogLogs.h"
#include "uicommon/MessageBoxSeam.h"

// One look at the shown file: what the viewer knew of it, and what the
// reader's thread found. The rows' items are made there too; the table
// takes them on the GUI thread.
struct LogLook
{
    using Item = std::unique_ptr<QTableWidgetItem>;

    QString path;
    QPair<quint64, quint64> identity;  // as last seen
    qint64 size = 0;
    qint64 offset = 0;
    std::atomic<bool> dropped{false};

    bool missing = false;
    bool unchanged = false;
    bool append = false;
    bool parsed = false;  // whole lines were read
    QPair<quint64, quint64> newIdentity;
    qint64 newSize = 0;
    qint64 newOffset = 0;
    std::vector<std::pair<Item, Item>> rows;  // in the file's order
    bool ended = false;                       // the reader is done with it
};

namespace {

const int kLogOff = 6;
// How long one step of the table's fill may hold the window.
const int kStepMs = 8;

QPair<quint64, quint64> identityOf(const QString& path)
{
    struct stat status
    {};
    const QByteArray encoded = QFile::encodeName(path);
    return ::stat(encoded.constData(), &status) == 0
                   ? qMakePair(quint64(status.st_dev), quint64(status.st_ino))
                   : qMakePair(quint64(0), quint64(0));
}

// On the reader's thread.
void readLook(LogLook& look)
{
    const QFileInfo info(look.path);
    if (!info.exists()) {
        look.missing = true;
        return;
    }
    // A log rotated away and replaced under the same name is another file,
    // whatever its size.
    const QPair<quint64, quint64> identity = identityOf(look.path);
    const bool sameFile = identity == look.identity;
    if (sameFile && info.size() == look.size) {
        look.unchanged = true;
        return;
    }
    // A log only grows while it is written: the lines added since the last
    // look are read, not the whole file again. A file that shrank (or
    // another file) is read from the start.
    look.append = sameFile && look.size > 0 && info.size() > look.size && look.offset <= info.size();
    look.newSize = info.size();
    look.newIdentity = identity;
    qint64 readFrom = look.append ? look.offset : 0;
    // A huge log (a long run with verbose logging) would take as much memory
    // and as many rows: only the last of what is new is read, and the rows
    // shown are replaced, as they would not meet the lines read.
    if (info.size() - readFrom > DialogLogs::tailBytes) {
        readFrom = info.size() - DialogLogs::tailBytes;
        look.append = false;
    }
    look.newOffset = readFrom;
    // From the byte before: a line begins there only after a line's end;
    // a line cut by the bound is left out.
    const qint64 start = readFrom > 0 ? readFrom - 1 : 0;
    QFile file(look.path);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(start))
        return;
    QByteArray data = file.read(info.size() - start);
    file.close();
    if (readFrom > 0) {
        const int first = data.indexOf('\n');
        if (first < 0)
            return;
        data.remove(0, first + 1);
        look.newOffset = start + first + 1;
    }
    // A line still being written waits for its end.
    const int end = data.lastIndexOf('\n');
    if (end < 0)
        return;
    data.truncate(end + 1);
    look.newOffset += data.size();
    look.parsed = true;
    const QBrush black(QColor(0, 0, 0));
    const QBrush orange(QColor(255, 108, 40));
    const QBrush red(QColor(255, 40, 25));
    int from = 0;
    for (int lines = 0; from < data.size(); ++lines) {
        if ((lines & 4095) == 0 && look.dropped.load())
            return;
        const int to = data.indexOf('\n', from);
        int len = to - from;
        if (len > 0 && data.at(to - 1) == '\r')
            --len;
        const QString line = QString::fromUtf8(data.constData() + from, len);
        from = to + 1;
        QString level, time, message;
        if (!DialogLogs::parseLine(line, &level, &time, &message))
            continue;
        const QBrush& colour =
                level == QLatin1String("warn") ? orange : (level == QLatin1String("error") ? red : black);
        LogLook::Item timeItem(new QTableWidgetItem(time));
        LogLook::Item messageItem(new QTableWidgetItem(message));
        timeItem->setForeground(colour);
        messageItem->setForeground(colour);
        look.rows.emplace_back(std::move(timeItem), std::move(messageItem));
    }
}

// The rows of a look, to free aside once its reader is done; nothing when
// it holds none.
std::function<void()> rowsRelease(LogLook& look)
{
    if (look.rows.empty())
        return {};
    auto rows = std::make_shared<std::vector<std::pair<LogLook::Item, LogLook::Item>>>(std::move(look.rows));
    look.rows.clear();
    look.rows.shrink_to_fit();
    return [rows]() { std::vector<std::pair<LogLook::Item, LogLook::Item>>().swap(*rows); };
}

}  // namespace

DialogLogs::DialogLogs(QWidget* parent, AppConfiguration* config)
    : QDialog(parent), ui(new Ui::DialogLogs), config(config ? config : AppConfiguration::getInstance())
{
    ui->setupUi(this);
    connect(ui->buttonBox, &QDialogButtonBox::accepted, this, &DialogLogs::buttonOkClicked);
    connect(ui->checkBoxProcessNewData, &QCheckBox::clicked, this, &DialogLogs::checkProcessNewData);
    connect(ui->pushButtonDeleteLog, &QPushButton::clicked, this, &DialogLogs::deleteCurrentLogFile);
    connect(ui->pushButtonDeleteAllLogs, &QPushButton::clicked, this, &DialogLogs::deleteAllLogs);
    connect(ui->comboBoxLogName, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &DialogLogs::comboBoxLogNameIndexChanged);
    connect(ui->lineEditRefreshTimeSecs, &QLineEdit::editingFinished, this,
            &DialogLogs::refreshTimeEditFinished);
    connect(&followTimer, &QTimer::timeout, this, &DialogLogs::loadLogFile);
    fillTimer.setSingleShot(true);
    connect(&fillTimer, &QTimer::timeout, this, &DialogLogs::fillStep);
    listLogFiles();
}

DialogLogs::~DialogLogs()
{
    dropLook();
    // A reader stops at the flag; no thread outlives the viewer (bounded:
    // one waiting on a stuck disk is left to end by itself).
    for (const QPointer<QThread>& thread : asideThreads) {
        if (thread)
            thread->wait(5000);
    }
    delete ui;
}

void DialogLogs::runAside(const std::function<void()>& work)
{
    if (!work)
        return;
    track(QThread::create(work))->start();
}

QThread* DialogLogs::track(QThread* thread)
{
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    asideThreads.erase(std::remove_if(asideThreads.begin(), asideThreads.end(),
                                      [](const QPointer<QThread>& t) { return t.isNull(); }),
                       asideThreads.end());
    asideThreads.emplace_back(thread);
    return thread;
}

QString DialogLogs::filePathOf(const QString& name) const
{
    return config->getLogsFolder() + QDir::separator() + name;
}

void DialogLogs::listLogFiles()
{
    // Clearing reaches comboBoxLogNameIndexChanged(-1): the timer stops and
    // no file is shown until one is chosen below.
    ui->comboBoxLogName->clear();
    followTimer.stop();
    ui->lineEditRefreshTimeSecs->setText(QString::number(interval / 1000));

    const QString folder = config->getLogsFolder();
    const QDir dir(folder);
    if (!dir.exists()) {
        MessageBoxSeam::critical(this, tr("Gravelwick+"), tr("No log found in %1").arg(folder));
        return;
    }
    QStringList names = dir.entryList({QStringLiteral("*.log")}, QDir::Files);
    names.sort();
    const QString currentLog = config->getCurrentLogFileName();
    const QRegularExpression stamp(QStringLiteral("^\\d{4}\\.\\d{2}\\.\\d{2}-\\d{2}\\.\\d{2}\\.\\d{2}$"));
    {
        const QSignalBlocker blocker(ui->comboBoxLogName);
        for (int i = names.size() - 1; i >= 0; --i) {
            const QString& name = names.at(i);
            QString base = name;
            base.chop(4);
            QString shown = name;
            if (stamp.match(base).hasMatch()) {
                shown = tr("DD-MM-YYYY hh:mm:ss");
                shown.replace(QLatin1String("YYYY"), base.mid(0, 4));
                shown.replace(QLatin1String("MM"), base.mid(5, 2));
                shown.replace(QLatin1String("DD"), base.mid(8, 2));
                shown.replace(QLatin1String("hh"), base.mid(11, 2));
                shown.replace(QLatin1String("mm"), base.mid(14, 2));
                shown.replace(QLatin1String("ss"), base.mid(17, 2));
            }
            ui->comboBoxLogName->addItem(shown, name);
        }
        const int running = ui->comboBoxLogName->findData(currentLog);
        ui->comboBoxLogName->setCurrentIndex(running >= 0 ? running : (names.isEmpty() ? -1 : 0));
    }
    const bool any = ui->comboBoxLogName->count() > 0;
    ui->pushButtonDeleteLog->setEnabled(any);
    ui->pushButtonDeleteAllLogs->setEnabled(any);
    if (!any) {
        // Nothing left to show: no rows of a deleted file stay on screen.
        dropLook();
        currentFile.clear();
        clearRows();
        return;
    }
    dropLook();
    currentFile = filePathOf(ui->comboBoxLogName->currentData().toString());
    rememberedSize = -1;
    loadLogFile();
    if (ui->checkBoxProcessNewData->isChecked())
        followTimer.start(interval);
}

bool DialogLogs::parseLine(const QString& line, QString* level, QString* time, QString* message)
{
    // "LEVEL yyyy-MM-ddThh:mm:ss.zzz message": the level right-aligned in
    // five characters, the message from position 30.
    if (line.size() < 31)
        return false;
    const QString lvl = line.left(5).trimmed().toLower();
    if (lvl != QLatin1String("info") && lvl != QLatin1String("warn") && lvl != QLatin1String("error"))
        return false;
    const QString stamp = line.mid(6, 23);
    QString text = line.mid(30);
    // The logger ends every item with a space and quotes a lone text item.
    if (text.endsWith(QLatin1Char(' ')))
        text.chop(1);
    if (text.size() >= 2 && text.startsWith(QLatin1Char('"')) && text.endsWith(QLatin1Char('"')))
        text = text.mid(1, text.size() - 2);
    *level = lvl;
    *time = stamp.left(10) + QLatin1Char(' ') + stamp.mid(11);
    *message = text;
    return true;
}

void DialogLogs::loadLogFile()
{
    if (currentFile.isEmpty())
        return;
    if (look) {
        // One look at a time; a tick during it looks again once it ends.
        lookAgain = true;
        return;
    }
    auto started = std::make_shared<LogLook>();
    started->path = currentFile;
    started->identity = rememberedIdentity;
    started->size = rememberedSize;
    started->offset = readOffset;
    look = started;
    lookAgain = false;
    QThread* reader = track(QThread::create([started]() { readLook(*started); }));
    connect(reader, &QThread::finished, this, [this, started]() { lookEnded(started); });
    reader->start();
}

void DialogLogs::dropLook()
{
    if (look) {
        look->dropped = true;
        // A reader still at work lets go of it when it ends.
        if (look->ended)
            runAside(rowsRelease(*look));
    }
    look.reset();
    lookAgain = false;
    fillTimer.stop();
    releaseTaken();
}

void DialogLogs::lookEnded(const std::shared_ptr<LogLook>& ended)
{
    ended->ended = true;
    if (ended != look) {
        runAside(rowsRelease(*ended));
        return;
    }
    if (ended->missing) {
        dropLook();
        followTimer.stop();
        MessageBoxSeam::critical(this, tr("Gravelwick+"), tr("Log file not found: %1").arg(ended->path));
        return;
    }
    if (ended->unchanged) {
        endLook();
        return;
    }
    rememberedSize = ended->newSize;
    rememberedIdentity = ended->newIdentity;
    readOffset = ended->newOffset;
    // Another file, or this one read again: its rows replace those shown.
    toClear = ended->append ? 0 : ui->tableWidgetLogs->rowCount();
    rowsPlaced = false;
    filled = 0;
    fillStep();
}

bool DialogLogs::takeCells(const QElapsedTimer& clock)
{
    QTableWidget* table = ui->tableWidgetLogs;
    if (!taken)
        taken = std::make_shared<std::vector<QTableWidgetItem*>>();
    const int stepEnd = rowsPerStep > 0 && clock.isValid() ? std::max(0, toClear - rowsPerStep) : 0;
    {
        // The rows go once their cells are out: no change notice for each.
        const QSignalBlocker quiet(table->model());
        while (toClear > stepEnd) {
            --toClear;
            for (int column = 0; column < 2; ++column) {
                if (QTableWidgetItem* item = table->takeItem(toClear, column))
                    taken->push_back(item);
            }
            if (clock.isValid() && rowsPerStep == 0 && (toClear & 255) == 0 && clock.elapsed() >= kStepMs)
                break;
        }
    }
    table->viewport()->update();
    return toClear == 0;
}

void DialogLogs::releaseTaken()
{
    if (!taken || taken->empty())
        return;
    // They belong to no table any more.
    const std::shared_ptr<std::vector<QTableWidgetItem*>> cells = std::move(taken);
    taken.reset();
    // Freeing a large log's cells takes longer than a frame.
    runAside([cells]() {
        for (QTableWidgetItem* item : *cells)
            delete item;
        std::vector<QTableWidgetItem*>().swap(*cells);
    });
}

void DialogLogs::clearRows()
{
    toClear = ui->tableWidgetLogs->rowCount();
    takeCells(QElapsedTimer());
    ui->tableWidgetLogs->setRowCount(0);
    releaseTaken();
}

void DialogLogs::endLook()
{
    // Even the emptied list of a large log's rows is freed aside: its
    // memory came from the reader's thread.
    runAside(rowsRelease(*look));
    look.reset();
    if (lookAgain) {
        lookAgain = false;
        loadLogFile();
    }
}

void DialogLogs::fillStep()
{
    if (!look)
        return;
    QTableWidget* table = ui->tableWidgetLogs;
    QElapsedTimer clock;
    clock.start();
    std::vector<std::pair<LogLook::Item, LogLook::Item>>& rows = look->rows;
    const int count = int(rows.size());
    if (!rowsPlaced) {
        // The cells shown go first, in steps as well: taking 100,000 rows'
        // cells out of the table takes as long as putting them in.
        if (toClear > 0 && !takeCells(clock)) {
            fillTimer.start(0);
            return;
        }
        // The last line of the file on top: the new lines go above the
        // others, made room for at once and filled from the top. The rows
        // just emptied are kept for the new file's lines, so the view does
        // not lay out a large log's rows twice.
        if (!look->append) {
            const QFont small(QStringLiteral("Arial"), 8);
            // Set once: on rows already there it would lay each out again.
            if (look->parsed && table->font() != small) {
                table->setRowCount(0);
                table->setFont(small);
                // Rows as high as the small font, not the form's larger one.
                table->verticalHeader()->setDefaultSectionSize(QFontMetrics(small).height() + 6);
            }
            table->setRowCount(count);
            releaseTaken();
        } else if (count > 0) {
            table->model()->insertRows(0, count);
        }
        rowsPlaced = true;
    }
    const int stepEnd = rowsPerStep > 0 ? std::min(count, filled + rowsPerStep) : count;
    {
        // The rows are there already: the view needs one repaint for the
        // step, not a change notice for each of its cells.
        const QSignalBlocker quiet(table->model());
        while (filled < stepEnd) {
            auto& row = rows[size_t(count - 1 - filled)];
            table->setItem(filled, 0, row.first.release());
            table->setItem(filled, 1, row.second.release());
            ++filled;
            if (rowsPerStep == 0 && (filled & 255) == 0 && clock.elapsed() >= kStepMs)
                break;
        }
    }
    table->viewport()->update();
    if (filled < count) {
        // The window paints and runs its timers before the next step.
        fillTimer.start(0);
        return;
    }
    endLook();
}

void DialogLogs::comboBoxLogNameIndexChanged(int index)
{
    followTimer.stop();
    dropLook();
    if (index < 0) {
        currentFile.clear();
        return;
    }
    currentFile = filePathOf(ui->comboBoxLogName->itemData(index).toString());
    rememberedSize = -1;
    loadLogFile();
    if (ui->checkBoxProcessNewData->isChecked())
        followTimer.start(interval);
}

void DialogLogs::checkProcessNewData()
{
    followTimer.stop();
    const bool on = ui->checkBoxProcessNewData->isChecked();
    ui->lineEditRefreshTimeSecs->setEnabled(on);
    if (on)
        followTimer.start(interval);
}

void DialogLogs::refreshTimeEditFinished()
{
    const QString text = ui->lineEditRefreshTimeSecs->text().trimmed();
    ui->tableWidgetLogs->setFocus(Qt::OtherFocusReason);
    if (stopping)
        return;
    bool ok = false;
    const int seconds = text.toInt(&ok, 10);
    if (text.isEmpty() || !ok || seconds < 1) {
        ui->lineEditRefreshTimeSecs->setText(QString::number(interval / 1000));
        return;
    }
    if (seconds != interval / 1000) {
        interval = seconds * 1000;
        followTimer.stop();
        if (ui->checkBoxProcessNewData->isChecked())
            followTimer.start(interval);
    }
}

void DialogLogs::deleteCurrentLogFile()
{
    if (ui->comboBoxLogName->count() == 0)
        return;
    const QString name = ui->comboBoxLogName->currentData().toString();
    if (name == config->getCurrentLogFileName()) {
        MessageBoxSeam::critical(this, tr("Gravelwick+"), tr("Cannot delete current log file"));
        return;
    }
    if (!MessageBoxSeam::question(nullptr, QString(),
                                  tr("Delete current log file.") + QStringLiteral("\n\n") +
                                          tr("Do you really want to delete the current log file?")))
        return;
    QFile::remove(filePathOf(name));
    currentFile.clear();
    listLogFiles();
}

void DialogLogs::deleteAllLogs()
{
    const QDir dir(config->getLogsFolder());
    if (ui->comboBoxLogName->count() < 2 || !dir.exists())
        return;
    if (!MessageBoxSeam::question(
                nullptr, QString(),
                tr("Delete logs files.") + QStringLiteral("\n\n") +
                        tr("Do you really want to delete all logs files (Except the last one)?")))
        return;
    const QString running = config->getCurrentLogFileName();
    const QStringList names = dir.entryList({QStringLiteral("*.log")}, QDir::Files);
    for (const QString& name : names) {
        if (name.compare(running, Qt::CaseInsensitive) != 0)
            QFile::remove(dir.filePath(name));
    }
    currentFile.clear();
    listLogFiles();
}

void DialogLogs::buttonOkClicked()
{
    followTimer.stop();
    stopping = true;
    accept();
}

void DialogLogs::closeEvent(QCloseEvent* event)
{
    followTimer.stop();
    stopping = true;
    event->accept();
}

void DialogLogs::keyPressEvent(QKeyEvent* event)
{
    // Escape does not close the viewer, Enter does not press Ok.
    event->accept();
}

void DialogLogs::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (!noticeShown && config->getLogLevel() == kLogOff) {
        noticeShown = true;
        MessageBoxSeam::information(this, tr("Gravelwick+"),
                                    tr("Logs are not enabled.\nIf you want to activate this functionnality "
                                       "you have to enable it via "
                                       "the configuration of the application."));
    }
}

void DialogLogs::prepareShow()
{
    stopping = false;
    ui->lineEditRefreshTimeSecs->setText(QString::number(interval / 1000));
    ui->tableWidgetLogs->setFocus(Qt::OtherFocusReason);
    if (ui->comboBoxLogName->count() == 0)
        listLogFiles();
    else if (ui->checkBoxProcessNewData->isChecked())
        followTimer.start(interval);
}
