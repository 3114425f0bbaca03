/*
 * Draws the main window and its dialogs into PNG files, working on live widgets on the GUI thread.
 * write() runs the helpers one after another; each finds widgets by object name, fills in sample
 * data, lets the event loop lay things out, grabs the widget and passes the pixmap to save(),
 * which adds the path to the one shared list. The window is real, so the tab, size, chart values
 * and configuration a helper borrows are put back before later pictures rely on them. A widget
 * that is not found skips its pictures rather than stopping the run.
 */
#include "mainwindow/PageScreenshots.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMutexLocker>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QRegularExpression>
#include <QSplitter>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTableWidget>
#include <QTreeWidget>

#include <cmath>
#include <memory>
#include <vector>

#include "QsLog/QsLog.h"
#include "app/AppConfiguration.h"
#include "app/SchedulingBlock.h"
#include "dialogs/ui/DialogAbout.h"
#include "dialogs/ui/DialogChangeLog.h"
#include "dialogs/ui/DialogLogs.h"
#include "dialogs/ui/DialogScheduler.h"
#include "dialogs/ui/DialogSchedulerAddEdit.h"
#include "dialogs/ui/DialogShutdown.h"
#include "dialogs/ui/DialogWait.h"
#include "dialogs/ui/DialogWhatsNew.h"
#include "downloads/ui/DownloadListRowRemoval.h"
#include "mainwindow/MainWindow.h"
#include "mainwindow/PageScreenshotsSearch.h"
#include "mainwindow/PageScreenshotsWeb.h"
#include "rss/RssStore.h"
#include "rss/ui/DialogRssConfiguration.h"
#include "rss/ui/DialogRssFeedAdd.h"
#include "rss/ui/RssPanel.h"
#include "rss/ui/RssSamplePage.h"
#include <QToolBox>

#include "QsLog/QsLog.h"
#include "dialogs/ui/DialogSettings.h"
#include "downloads/ui/DialogDestinationFolders.h"
#include "downloads/ui/DialogDestinationFoldersAddModify.h"
#include "downloads/ui/DialogDownloadNzb.h"
#include "downloads/ui/DialogHideShowDownloadsColumns.h"
#include "downloads/ui/DialogHistoryNzb.h"
#include "downloads/ui/DownloadListRows.h"
#include "downloads/ui/NzbEndOfDownload.h"
#include "downloads/ui/PopupCalendar.h"
#include "engine/NntpServer.h"
#include "engine/NzbFile.h"
#include "engine/NzbFiles.h"
#include "engine/NzbSegment.h"
#include "mainwindow/MoviesScreenshots.h"
#include "servers/ui/ChartXY.h"
#include "servers/ui/DialogImportExportServers.h"
#include "servers/ui/DialogServerManagement.h"
#include "servers/ui/DialogWizard.h"

namespace {

// "Servers && Downloads" becomes "servers-downloads".
QString slug(const QString& text)
{
    QString s = text.toLower();
    // A whole run of other characters becomes one hyphen, and the next step trims hyphens at the
    // ends: "&File" gives "-file", then "file". Letters outside a-z count as other characters too,
    // so a title without ASCII letters or digits ends up empty, a case writeMenu() handles.
    s.replace(QRegularExpression(QStringLiteral("[^a-z0-9]+")), QStringLiteral("-"));
    return s.remove(QRegularExpression(QStringLiteral("^-+|-+$")));
}

// Only a file really written enters the list, so the list can be taken as the set of existing
// pictures. The null test comes first because a widget with no area grabs to a null pixmap.
bool save(const QPixmap& pixmap, const QString& path, QStringList* written)
{
    if (pixmap.isNull() || !pixmap.save(path, "PNG")) {
        QLOG_WARN() << "Could not write the screenshot" << path;
        return false;
    }
    written->append(path);
    return true;
}

void writeMenu(QMenu* menu, const QString& folder, const QString& prefix, QStringList* written)
{
    // The menu is drawn without being opened, so nothing has styled or sized it yet. Polishing
    // applies the style first, since the size hint depends on the style's fonts and margins.
    menu->ensurePolished();
    menu->resize(menu->sizeHint());
    const QString title = slug(menu->title());
    // Names grow with the depth of the menu: prefix "menu" and title "&Help" give "menu-help",
    // which is then the prefix for its sub-menus. An untitled menu uses the prefix alone, so no
    // name ends in a hyphen.
    const QString name = title.isEmpty() ? prefix : prefix + QLatin1Char('-') + title;
    save(menu->grab(), folder + QLatin1Char('/') + name + QStringLiteral(".png"), written);
    for (QAction* action : menu->actions()) {
        if (action->menu())
            writeMenu(action->menu(), folder, name, written);
    }
}

// The dialogs as they open, with sample rows put into the table only (the
// configured destinations are left alone).
// The settings dialog, one picture per page.
void writeSettingsPages(QMainWindow* window, const QString& folder, QStringList* written)
{
    DialogSettings settings(window);
    // The pages are reached through the tool box inside the dialog. If it is not found, the loop
    // condition is false at once and no page is written.
    auto* pages = settings.findChild<QToolBox*>(QStringLiteral("toolBox"));
    settings.show();
    for (int i = 0; pages && i < pages->count(); ++i) {
        pages->setCurrentIndex(i);
        // Tall enough for the whole page, which the tool box would scroll.
        const int tabs = pages->count() * 35 + 90;
        // The size is worked out anew for each page, with 663 by 555 as the floor. With six pages
        // the headers take 6 * 35 + 90 = 300, so a page hinting 600 by 400 gives a dialog of 663
        // by 700: 640 is below the width floor, 700 above the height floor.
        const QSize page = pages->widget(i)->sizeHint();
        settings.resize(qMax(663, page.width() + 40), qMax(555, page.height() + tabs));
        QCoreApplication::processEvents();
        save(settings.grab(),
             folder + QStringLiteral("/dialog-settings-%1-%2.png").arg(i).arg(slug(pages->itemText(i))),
             written);
    }
    settings.hide();
}

// The NZB history window with what the history holds, its "From" calendar
// drawn open under the date. The history setting is on while it shows, so
// no question box waits for a user; the file keeps its value.
void writeHistory(QMainWindow* window, const QString& folder, QStringList* written)
{
    AppConfiguration* config = AppConfiguration::getInstance();
    // The value found here is written back on the last line of the function. A return added in
    // between would leave the setting switched on for the rest of the run.
    const bool historyOn = config->getAutoSaveHistoNzb();
    config->setAutoSaveHistoNzb(true);
    DialogHistoryNzb history(window);
    // Set before show(), because changing the flags of a visible widget hides it.
    history.setWindowFlags(Qt::Window);
    history.show();
    QCoreApplication::processEvents();
    QPixmap picture = history.grab();
    save(picture, folder + QStringLiteral("/dialog-history-nzb.png"), written);
    if (auto* from = history.findChild<QWidget*>(QStringLiteral("dateEditFrom"))) {
        // A popup is a window of its own, so grabbing the history dialog would not include it. It
        // is grabbed separately and painted onto the picture already taken, with its top left
        // corner at the bottom left of the date field.
        PopupCalendar calendar(QDate::currentDate(), QPoint(), &history);
        calendar.show();
        QCoreApplication::processEvents();
        QPainter painter(&picture);
        painter.drawPixmap(from->mapTo(&history, QPoint(0, from->height())), calendar.grab());
        // The painter has to let go of the pixmap before it is saved.
        painter.end();
        calendar.hide();
        save(picture, folder + QStringLiteral("/dialog-history-nzb-calendar.png"), written);
    }
    history.hide();
    config->setAutoSaveHistoNzb(historyOn);
}

// Draws the dialogs one after another, each shown without exec() so that nothing waits for a user.
// A missing destinations table or wizard widget ends the function at that point, and the dialogs
// further down are then not drawn.
void writeDialogs(QMainWindow* window, const QString& folder, QStringList* written)
{
    DialogDestinationFolders folders(window);
    auto* table = folders.findChild<QTableWidget*>(QStringLiteral("tableWidgetDestinations"));
    if (!table)
        return;
    // With sorting on, setting the name in column 0 could move the new row at once, and the folder
    // would then be put into a different row. Sorting comes back when both cells of each row are
    // filled.
    table->setSortingEnabled(false);
    const QStringList samples = {QStringLiteral("Movies"), QStringLiteral("/srv/media/Movies"),
                                 QStringLiteral("Books"), QStringLiteral("/home/user/Books")};
    // The samples are a flat list of name and folder pairs, so the index moves by two: 0 and 2
    // here. The test on i + 1 would leave out a last name that has no folder.
    for (int i = 0; i + 1 < samples.size(); i += 2) {
        const int row = table->rowCount();
        table->insertRow(row);
        table->setItem(row, 0, new QTableWidgetItem(samples[i]));
        table->setItem(row, 1, new QTableWidgetItem(samples[i + 1]));
    }
    table->setSortingEnabled(true);
    table->sortByColumn(0, Qt::AscendingOrder);
    table->selectRow(0);
    folders.show();
    QCoreApplication::processEvents();
    save(folders.grab(), folder + QStringLiteral("/dialog-destination-folders.png"), written);

    DialogDestinationFoldersAddModify entry(window);
    entry.setValues(QStringLiteral("Movies"), QStringLiteral("/srv/media/Movies"));
    entry.show();
    QCoreApplication::processEvents();
    save(entry.grab(), folder + QStringLiteral("/dialog-destination-item.png"), written);

    // The column dialog as the list's header opens it, one title selected.
    DialogHideShowDownloadsColumns columns(window);
    // Index 1 is the second title. The count is tested first because item() returns null past the
    // end of the list.
    if (auto* shown = columns.findChild<QListWidget*>(QStringLiteral("listWidgetShow"))) {
        if (shown->count() > 1)
            shown->item(1)->setSelected(true);
    }
    columns.show();
    QCoreApplication::processEvents();
    save(columns.grab(), folder + QStringLiteral("/dialog-hide-show-columns.png"), written);

    writeSettingsPages(window, folder, written);
    writeHistory(window, folder, written);

    DialogWait wait(window);
    wait.show();
    QCoreApplication::processEvents();
    save(wait.grab(), folder + QStringLiteral("/dialog-wait.png"), written);
    wait.close();

    DialogServerManagement server(window);
    // Translated in the dialog's own context, so the title follows the dialog's translations and
    // not this function's.
    server.setWindowTitle(DialogServerManagement::tr("Configuration of a new server"));
    server.show();
    QCoreApplication::processEvents();
    save(server.grab(), folder + QStringLiteral("/dialog-server.png"), written);

    // The wizard's three pages, on an instance of its own.
    DialogWizard wizard(window);
    auto* pages = wizard.findChild<QStackedWidget*>(QStringLiteral("stackedWidgetWizard"));
    auto* address = wizard.findChild<QLineEdit*>(QStringLiteral("lineEditServerName"));
    auto* needLogin = wizard.findChild<QCheckBox*>(QStringLiteral("checkBoxNeedUserNamePwd"));
    if (!pages || !address || !needLogin)
        return;
    // Names under .invalid are reserved and never resolve, so the sample address cannot reach a
    // real server.
    address->setText(QStringLiteral("news.example.invalid"));
    needLogin->setChecked(true);
    wizard.show();
    // The stacked widget is switched directly, without pressing the wizard's buttons. The count of
    // three is fixed here, so a page added to the wizard needs this loop changed to be drawn.
    for (int page = 0; page < 3; ++page) {
        pages->setCurrentIndex(page);
        QCoreApplication::processEvents();
        save(wizard.grab(), folder + QStringLiteral("/dialog-wizard-%1.png").arg(page), written);
    }

    // The log viewer on this run's log; without logs it would only open a
    // message box, which nobody is there to close.
    AppConfiguration* config = AppConfiguration::getInstance();
    if (!QFileInfo(config->getLogsFolder()).isDir() || config->getLogLevel() == 6)
        return;
    DialogLogs logs(window);
    logs.setWindowFlags(Qt::Window);
    logs.show();
    // The log is read on a thread of its own; the picture shows its lines.
    QElapsedTimer reading;
    reading.start();
    // Waiting for events lets the loop sleep between them instead of spinning. It ends when
    // loading is done, or on the first check after 10 seconds, in which case the picture shows the
    // lines read so far.
    while (logs.isLoading() && reading.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // One more round, so that what arrived with the last event is laid out before the grab.
    QCoreApplication::processEvents();
    save(logs.grab(), folder + QStringLiteral("/dialog-logs.png"), written);
    logs.buttonOkClicked();
}

// The servers export dialog with sample servers, and the window's speed chart
// with a sample curve instead of the idle flat line.
void writeServersPictures(QMainWindow* window, const QString& folder, QStringList* written)
{
    // The dialog is given pointers to these two, so they are declared before it: locals are
    // destroyed in reverse order, and the servers therefore outlive the dialog.
    NntpServer main;
    main.nickname = QStringLiteral("Main provider");
    main.serverAddress = QStringLiteral("news.example.invalid");
    main.serverPort = 563;
    main.serverNbConnections = 8;
    main.login = QStringLiteral("user");
    NntpServer backup;
    backup.nickname = QStringLiteral("Block account");
    backup.serverAddress = QStringLiteral("block.example.invalid");
    DialogImportExportServers servers(window);
    servers.setServers({&main, &backup}, false);
    servers.show();
    if (auto* list = servers.findChild<QListWidget*>(QStringLiteral("listWidgetServers")))
        list->setCurrentRow(0);
    QCoreApplication::processEvents();
    save(servers.grab(), folder + QStringLiteral("/dialog-import-export-servers.png"), written);

    auto* chart = window->findChild<ChartXY*>(QStringLiteral("DownloadGraph"));
    auto* model = chart ? qobject_cast<QStandardItemModel*>(chart->model()) : nullptr;
    // The curve is held in column 1, so a model with fewer than two columns has nothing to
    // replace.
    if (!model || model->columnCount() < 2)
        return;
    QList<QVariant> kept;
    for (int r = 0; r < model->rowCount(); ++r) {
        kept << model->data(model->index(r, 1));
        // A sine wave on a rising line: row 0 gives 900, row 3 gives 900 + 504.9 + 75, stored as
        // 1479. The wave takes away at most 600 from 900, so the value stays positive, which the
        // cast to an unsigned type needs.
        model->setData(model->index(r, 1), quint64(900 + 600 * std::sin(r / 3.0) + 25 * r));
    }
    QCoreApplication::processEvents();
    save(chart->grab(), folder + QStringLiteral("/chart-speed.png"), written);
    // The old values go back by row number, so the chart shows its own figures again once its
    // picture is taken.
    for (int r = 0; r < kept.size(); ++r)
        model->setData(model->index(r, 1), kept[r]);
}

// Shows the dialog without blocking, lets it lay itself out and grabs it. It stays open afterwards
// and closes when the caller's local object goes out of scope.
void showAndSave(QWidget* dialog, const QString& path, QStringList* written)
{
    dialog->show();
    QCoreApplication::processEvents();
    save(dialog->grab(), path, written);
}

// The scheduler with sample entries (put into the store only while the
// dialog copies them), the end-of-downloads choice and the Help menu's boxes.
void writeSchedulerDialogs(QMainWindow* window, const QString& folder, QStringList* written)
{
    AppConfiguration* config = AppConfiguration::getInstance();
    QList<SchedulingBlock*> kept;
    {
        QMutexLocker lock(config->getSchedulingMutex());
        // This copies the list of pointers, not the blocks. The user's blocks stay alive through
        // the swap, and putting the same pointers back restores the schedule as it was.
        kept = config->getSchedulingBlocks();
        // The columns are day, hour, minutes, action and argument, in the order the loop below
        // reads them. The second row, for instance, is a pause at 8:30 on day 0.
        const int samples[][5] = {
                {7, 1, 0, SchedulingBlock::SpeedLimit, 300}, {0, 8, 30, SchedulingBlock::Pause, 0},
                {0, 19, 0, SchedulingBlock::Resume, 0},      {4, 23, 45, SchedulingBlock::Exit, 0},
                {5, 9, 15, SchedulingBlock::SpeedLimit, 0},  {7, 7, 0, SchedulingBlock::SpeedLimit, 0}};
        QList<SchedulingBlock*> sample;
        for (const auto& s : samples) {
            auto* b = new SchedulingBlock();
            b->day = s[0];
            b->hour = s[1];
            b->minutes = s[2];
            b->action = s[3];
            b->argument = quint64(s[4]);
            sample.append(b);
        }
        config->getSchedulingBlocks() = sample;
    }
    // Built while the samples are in the store and outside both locked blocks. The constructor has
    // to take its own copies, since the sample blocks are deleted right after it.
    DialogScheduler scheduler(window);
    {
        QMutexLocker lock(config->getSchedulingMutex());
        // Frees the six sample blocks while the store still holds them; once the list is replaced,
        // nothing here would point to them any more. Both steps are done under one lock, so
        // another thread that takes the mutex cannot meet deleted blocks.
        qDeleteAll(config->getSchedulingBlocks());
        config->getSchedulingBlocks() = kept;
    }
    showAndSave(&scheduler, folder + QStringLiteral("/dialog-scheduler.png"), written);

    DialogSchedulerAddEdit entry(window);
    entry.setWindowTitle(DialogScheduler::tr("Add new Schedule"));
    // The block is filled before loadBlock() is called, so the sample entry is in place by then.
    // The minutes are left as the dialog created them.
    entry.schedulingBlock.hour = 1;
    entry.schedulingBlock.day = SchedulingBlock::EveryDay;
    entry.schedulingBlock.action = SchedulingBlock::SpeedLimit;
    entry.schedulingBlock.argument = 300;
    entry.newBlock = false;
    entry.loadBlock();
    showAndSave(&entry, folder + QStringLiteral("/dialog-scheduler-entry.png"), written);

    DialogShutdown shutdown(window);
    if (auto* option = shutdown.findChild<QAbstractButton*>(QStringLiteral("radioButtonShutdownAtDateTime")))
        option->setChecked(true);
    showAndSave(&shutdown, folder + QStringLiteral("/dialog-shutdown.png"), written);

    DialogAbout about(window);
    showAndSave(&about, folder + QStringLiteral("/dialog-about.png"), written);

    DialogWhatsNew whatsNew(window);
    showAndSave(&whatsNew, folder + QStringLiteral("/dialog-whats-new.png"), written);

    // Without the file the dialog would stop at its error box.
    if (!QFileInfo::exists(DialogChangeLog::defaultPath())) {
        QLOG_WARN() << "No change log beside the program for its screenshot";
        return;
    }
    DialogChangeLog changeLog(window);
    showAndSave(&changeLog, folder + QStringLiteral("/dialog-change-log.png"), written);
}

// A posted file of `segments` articles of 380 kB, `fetched` of them in.
NzbFile* sampleFile(const QString& name, int segments, int fetched)
{
    auto* file = new NzbFile();
    // For "concert.rar" with 30 segments the subject reads [1/1] - "concert.rar" yEnc (1/30). The
    // name goes in first, and a percent sign followed by a digit in it would be taken as a marker
    // by the second arg().
    file->setSubject(QStringLiteral("[1/1] - \"%1\" yEnc (1/%2)").arg(name).arg(segments));
    file->setDate(QStringLiteral("1765584000"));
    for (int i = 1; i <= segments; ++i) {
        auto* segment = new NzbSegment();
        segment->setNumber(QString::number(i));
        segment->setBytes(QStringLiteral("389120"));
        // The part number and the file name together keep the ids apart, both within a file and
        // between the sample files, whose names all differ.
        segment->setMessageId(QStringLiteral("part%1.%2@example.invalid").arg(i).arg(name));
        file->addSegment(segment);
    }
    // Widened before multiplying, so the product is worked out in 64 bits: 20 segments give
    // 7,782,400 bytes.
    file->totalSize = quint64(segments) * 389120;
    // Counts from 1, like the numbers given to the segments above. The caller must keep fetched at
    // or below segments.
    for (int i = 1; i <= fetched; ++i)
        file->getSegment(i)->setDownloaded();
    return file;
}

// The first page with an NZB of each state in the download list (downloading,
// paused, finished, failed), drawn by the list's own row code. The sample
// NZBs are never handed to the engine and are gone afterwards.
void writeDownloadStates(QMainWindow* window, const QString& folder, QStringList* written)
{
    auto* list = window->findChild<QTreeWidget*>(QStringLiteral("treeWidgetDownloadList"));
    QTabWidget* tabs = window->findChild<QTabWidget*>(QStringLiteral("tabWidget"));
    // Tested before the samples are built, because sampleFile() allocates each file with new and
    // there would be no NZB to hand them to.
    if (!list)
        return;
    using Rows = DownloadListRows;
    struct Sample
    {
        QString title;
        QList<NzbFile*> files;
        bool paused;
        bool ended;
        bool success;
    };
    // The four samples cover the states in order: 29 of 53 segments in and running, 14 of 60 and
    // paused, all 30 in and ended well, 31 of 40 and ended badly. The flags are paused, ended and
    // success.
    const QList<Sample> samples = {
            {QStringLiteral("Holiday.Pictures.2026"),
             {sampleFile(QStringLiteral("pictures.part1.rar"), 20, 20),
              sampleFile(QStringLiteral("pictures.part2.rar"), 20, 9),
              sampleFile(QStringLiteral("pictures.part3.rar"), 12, 0),
              sampleFile(QStringLiteral("pictures.par2"), 1, 0)},
             false,
             false,
             false},
            {QStringLiteral("Linux.Distribution.DVD"),
             {sampleFile(QStringLiteral("distribution.iso"), 60, 14)},
             true,
             false,
             false},
            {QStringLiteral("Concert.Recording.FLAC"),
             {sampleFile(QStringLiteral("concert.rar"), 30, 30)},
             false,
             true,
             true},
            {QStringLiteral("Old.Series.S01"),
             {sampleFile(QStringLiteral("series.s01.rar"), 40, 31)},
             false,
             true,
             false},
    };
    // The rows are looked up by the address of their NZB. The vector may move its pointers as it
    // grows, but the NZBs themselves stay where they are, so those lookups keep working.
    std::vector<std::unique_ptr<NzbFiles>> nzbs;
    for (const Sample& sample : samples) {
        std::unique_ptr<NzbFiles> nzb(new NzbFiles());
        nzb->title = sample.title;
        nzb->destinationFolder = QDir::homePath() + QStringLiteral("/Downloads/") + sample.title;
        for (NzbFile* file : sample.files) {
            // A file of an ended NZB counts as decoded even when segments are missing, as in the
            // fourth sample. In a running one only a fully fetched file does, such as the first
            // part of the pictures.
            file->decoded = sample.ended || file->isDownloaded();
            nzb->addFile(file);
        }
        nzb->computeSizes();
        // Pausing an NZB pauses it as a whole; its files keep their state.
        nzb->paused = sample.paused;
        Rows::addNzbToDownloadList(list, nzb.get());
        QTreeWidgetItem* row = Rows::rowOf(nzb.get());
        for (NzbFile* file : sample.files) {
            Rows::setProgress(Rows::rowOf(file), Rows::filePercent(file));
            Rows::setIcon(Rows::rowOf(file), Rows::fileStateIcon(file));
        }
        // An ended NZB shows 100 whatever was fetched, so the failed one with 31 of 40 segments
        // has a full bar too. How it ended is told by the outcome set below.
        Rows::setProgress(row, sample.ended ? 100 : Rows::nzbPercent(nzb.get()));
        Rows::setIcon(row, Rows::nzbStateIcon(nzb.get()));
        if (sample.ended) {
            // Both results are stored before showOutcome() is handed the NZB.
            nzb->setFinished(true);
            nzb->postProcessOk = sample.success;
            NzbEndOfDownload::showOutcome(row, nzb.get());
        }
        nzbs.push_back(std::move(nzb));
    }
    list->expandItem(Rows::rowOf(nzbs.front().get()));
    const int current = tabs ? tabs->currentIndex() : -1;
    if (tabs)
        tabs->setCurrentIndex(0);
    // Wide enough for every column of the list, messages included.
    const QSize size = window->size();
    // A window already wider than 1700 keeps its width. The old size is put back after the grab,
    // so later pictures are not widened.
    window->resize(qMax(size.width(), 1700), size.height());
    QCoreApplication::processEvents();
    save(window->grab(), folder + QStringLiteral("/panel-download-list-states.png"), written);
    window->resize(size);
    QCoreApplication::processEvents();
    if (tabs)
        tabs->setCurrentIndex(current);
    // The dialog an NZB handed in opens with, on the first of them.
    {
        DialogDownloadNzb dialog(window);
        dialog.setDestinationPath(nzbs.front()->destinationFolder);
        dialog.setNzb(nzbs.front().get());
        showAndSave(&dialog, folder + QStringLiteral("/dialog-download-nzb.png"), written);
    }
    // The list once the ended NZBs are cleared: the others stay as they were,
    // the open one open and selected.
    {
        // Selected before the removal, so the picture shows whether selection and expansion
        // survive when other rows go.
        Rows::rowOf(nzbs.front().get())->setSelected(true);
        QList<QTreeWidgetItem*> ended;
        for (const std::unique_ptr<NzbFiles>& nzb : nzbs) {
            if (!nzb->isFinished())
                continue;
            // The row is fetched before unbind() drops the tie between NZB and row. The files are
            // unbound as well, since their child rows go with the NZB's row.
            ended << Rows::rowOf(nzb.get());
            for (NzbFile* file : nzb->files)
                Rows::unbind(file);
            Rows::unbind(nzb.get());
        }
        DownloadListRowRemoval removal(list);
        removal.remove(ended);
        if (tabs)
            tabs->setCurrentIndex(0);
        window->resize(qMax(size.width(), 1700), size.height());
        QCoreApplication::processEvents();
        save(window->grab(), folder + QStringLiteral("/panel-download-list-cleared.png"), written);
        window->resize(size);
        QCoreApplication::processEvents();
        if (tabs)
            tabs->setCurrentIndex(current);
    }
    // Unbound before their rows go.
    for (const std::unique_ptr<NzbFiles>& nzb : nzbs) {
        // Looked up while the NZB is still bound, for the same reason as above.
        QTreeWidgetItem* row = Rows::rowOf(nzb.get());
        for (NzbFile* file : nzb->files)
            Rows::unbind(file);
        Rows::unbind(nzb.get());
        // Taking the item out passes ownership to this code, and deleting it deletes its child
        // rows too. A row no longer in the list has index -1, for which a null pointer comes back,
        // and deleting null does nothing. The NZBs are freed only at return, after their rows.
        delete list->takeTopLevelItem(list->indexOfTopLevelItem(row));
    }
}

// The RSS page with folders, counts, an error mark and a page of items, one
// selected with its description; and the two RSS dialogs.
void writeRssPictures(QMainWindow* window, const QString& folder, QStringList* written)
{
    auto* main = qobject_cast<MainWindow*>(window);
    RssPanel* panel = main ? main->getRssPanel() : nullptr;
    QTabWidget* tabs = window->findChild<QTabWidget*>(QStringLiteral("tabWidget"));
    auto* table = window->findChild<QTableWidget*>(QStringLiteral("tableWidgetRssResults"));
    // The cast gives null for a window that is not a MainWindow, so one test covers that case and
    // the missing widgets before any sample data goes in.
    if (!panel || !tabs || !table)
        return;
    RssSamplePage::fill(panel, panel->rssStore());
    tabs->setCurrentIndex(3);
    // Room for the page of items above the description.
    if (auto* split = window->findChild<QSplitter*>(QStringLiteral("splitterRssHorizontal")))
        split->setSizes({330, 170});
    table->selectRow(0);
    // Filling the page and selecting a row can queue work that queues more in turn. One round may
    // not reach it all, so several are run before the grab.
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
    save(window->grab(), folder + QStringLiteral("/page-rss-sample.png"), written);
    {
        DialogRssFeedAdd dialog(panel->rssStore()->configuration()->getRssFolders());
        showAndSave(&dialog, folder + QStringLiteral("/dialog-rss-feed-add.png"), written);
    }
    {
        DialogRssConfiguration dialog(panel->rssStore());
        showAndSave(&dialog, folder + QStringLiteral("/dialog-rss-configuration.png"), written);
    }
}

}  // namespace

QString PageScreenshots::requestedFolder()
{
    return qEnvironmentVariable("GRAVELWICK_SCREENSHOT_DIR");
}

QStringList PageScreenshots::write(QMainWindow* window, const QString& folder)
{
    QStringList written;
    // mkpath() also succeeds when the folder already exists, so a second run writes over the
    // pictures of the first.
    if (!QDir().mkpath(folder)) {
        QLOG_WARN() << "Could not create the screenshot folder" << folder;
        return written;
    }
    QTabWidget* tabs = window->findChild<QTabWidget*>(QStringLiteral("tabWidget"));
    const int count = tabs ? tabs->count() : 0;
    const int current = tabs ? tabs->currentIndex() : -1;
    for (int i = 0; i < count; ++i) {
        tabs->setCurrentIndex(i);
        // Let the page lay itself out before it is drawn.
        QCoreApplication::processEvents();
        // The index keeps the pages in tab order and their names distinct, even if two titles give
        // the same slug: tab 1 titled "Servers && Downloads" becomes page-1-servers-downloads.png.
        const QString name = QStringLiteral("page-%1-%2.png").arg(i).arg(slug(tabs->tabText(i)));
        save(window->grab(), folder + QLatin1Char('/') + name, &written);
    }
    // The download list's context menu, drawn open over the list.
    if (auto* list = window->findChild<QTreeWidget*>(QStringLiteral("treeWidgetDownloadList"))) {
        if (tabs)
            tabs->setCurrentIndex(0);
        QCoreApplication::processEvents();
        QMenu menu;
        // The menu only borrows the list's actions. Adding them does not pass ownership, so they
        // stay with the list when this local menu is destroyed.
        menu.addActions(list->actions());
        menu.ensurePolished();
        menu.resize(menu.sizeHint());
        QPixmap shot = window->grab();
        QPainter painter(&shot);
        // Placed a third of the way across the list and 30 pixels down: a list 900 wide gets the
        // menu at x = 300. mapTo() turns that point into window coordinates, which the picture
        // uses.
        painter.drawPixmap(list->mapTo(window, QPoint(list->width() / 3, 30)), menu.grab());
        painter.end();
        save(shot, folder + QStringLiteral("/menu-download-list.png"), &written);
    }
    // The download controls on their own, and their timed-pause menu.
    if (tabs && count > 0) {
        tabs->setCurrentIndex(0);
        QCoreApplication::processEvents();
        if (QWidget* controls = window->findChild<QWidget*>(QStringLiteral("groupBox")))
            save(controls->grab(), folder + QStringLiteral("/panel-download-controls.png"), &written);
    }
    if (auto* pause = window->findChild<QPushButton*>(QStringLiteral("pushButtonDifferedPause"))) {
        if (pause->menu())
            writeMenu(pause->menu(), folder, QStringLiteral("menu-timed-pause"), &written);
    }
    // Put back before the helpers below run, since writeDownloadStates() notes the current tab on
    // entry and returns to it.
    if (tabs)
        tabs->setCurrentIndex(current);
    // The tray icon's menu, which a desktop without a tray never shows.
    if (QMenu* tray = window->findChild<QMenu*>(QStringLiteral("trayMenu"), Qt::FindDirectChildrenOnly)) {
        tray->ensurePolished();
        tray->resize(tray->sizeHint());
        save(tray->grab(), folder + QStringLiteral("/menu-tray.png"), &written);
    }
    if (QMenuBar* bar = window->menuBar()) {
        for (QAction* action : bar->actions()) {
            // An entry of the bar that has no menu is a plain action and leaves nothing to draw.
            if (action->menu())
                writeMenu(action->menu(), folder, QStringLiteral("menu"), &written);
        }
    }
    writeDownloadStates(window, folder, &written);
    writeDialogs(window, folder, &written);
    writeServersPictures(window, folder, &written);
    writeSchedulerDialogs(window, folder, &written);
    MoviesScreenshots::write(window, folder, &written);
    writeRssPictures(window, folder, &written);
    // The search and web pictures need panels that only MainWindow offers, so another kind of main
    // window goes without them.
    if (auto* main = qobject_cast<MainWindow*>(window))
        PageScreenshotsSearch::write(window, main->getSearchPanel(), folder, &written);
    if (auto* main = qobject_cast<MainWindow*>(window))
        PageScreenshotsWeb::write(window, main->getWebBrowserPanel(), folder, &written);
    return written;
}
