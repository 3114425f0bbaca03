/*
 * Shows the RSS settings in spin boxes and runs two maintenance jobs on the store. The setters and
 * getters only pass values to and from the widgets; saving them is left to the caller. Both button
 * slots hand their work to runAside, which blocks the slot but keeps events flowing, and show a
 * message if it fails. Deleting all news goes on to the cleaning step before the signal is
 * emitted.
 */
#include "rss/ui/DialogRssConfiguration.h"

#include <QEventLoop>
#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>

#include <memory>

#include "rss/DatabaseManager.h"
#include "rss/RssStore.h"
#include "ui_DialogRssConfiguration.h"
#include "uicommon/MessageBoxSeam.h"

DialogRssConfiguration::DialogRssConfiguration(RssStore* store, QWidget* parent)
    : QDialog(parent), ui(new Ui::DialogRssConfiguration), store(store)
{
    ui->setupUi(this);
    connect(ui->pushButtonCleanDb, &QPushButton::clicked, this,
            &DialogRssConfiguration::slotCleanRssDatabase);
    connect(ui->pushButtonDeleteNewsDb, &QPushButton::clicked, this,
            &DialogRssConfiguration::slotDeleteAllRssNews);
}

DialogRssConfiguration::~DialogRssConfiguration()
{
    delete ui;
}

void DialogRssConfiguration::setPolling(int minutes)
{
    ui->spinBoxPolling->setValue(minutes);
}

int DialogRssConfiguration::getPolling() const
{
    return ui->spinBoxPolling->value();
}

void DialogRssConfiguration::setDeleteDays(int days)
{
    ui->spinBoxDeleteDays->setValue(days);
}

int DialogRssConfiguration::getDeleteDays() const
{
    return ui->spinBoxDeleteDays->value();
}

void DialogRssConfiguration::setMaxLinesDisplay(int lines)
{
    ui->spinBoxMaxLinesDisplay->setValue(lines);
}

int DialogRssConfiguration::getMaxLinesDisplay() const
{
    return ui->spinBoxMaxLinesDisplay->value();
}

// Returns what work returned, once it has ended. work runs on a pool thread, so it must not touch
// widgets; the disabled dialog keeps a second click from starting another job inside the nested
// loop.
bool DialogRssConfiguration::runAside(const std::function<bool()>& work)
{
    // Deleting or compacting a big store takes seconds: on a worker, while
    // the window goes on drawing and the dialog waits.
    setEnabled(false);
    QFutureWatcher<bool> watcher;
    QEventLoop loop;
    // Connected before the future is set, so the end of a very short job is not missed.
    connect(&watcher, &QFutureWatcher<bool>::finished, &loop, &QEventLoop::quit);
    watcher.setFuture(QtConcurrent::run([work] {
        const bool done = work();
        // Released on the worker itself, since a pool thread can live on after the job.
        DatabaseManager::releaseThreadConnection();
        return done;
    }));
    if (!watcher.isFinished())
        loop.exec();
    setEnabled(true);
    return watcher.result();
}

void DialogRssConfiguration::slotCleanRssDatabase()
{
    setCursor(Qt::WaitCursor);
    if (store) {
        RssStore* s = store;
        // Shared because the lambda is copied on its way to the worker: the copies write to the
        // one string that is read here after runAside returns.
        auto error = std::make_shared<QString>();
        if (!runAside([s, error] { return s->cleanRssDatabase(error.get()); }))
            MessageBoxSeam::critical(this, tr("Error"),
                                     tr("Failed to clean the RSS database : %1").arg(*error));
    }
    setCursor(Qt::ArrowCursor);
}

void DialogRssConfiguration::slotDeleteAllRssNews()
{
    if (!MessageBoxSeam::question(this, tr("Gravelwick+"), tr("Do you really want to delete All RSS News ?")))
        return;
    setCursor(Qt::WaitCursor);
    if (store) {
        RssStore* s = store;
        auto error = std::make_shared<QString>();
        if (!runAside([s, error] { return s->deleteAllRssResults(error.get()); })) {
            // Nothing was deleted: the counts stay as the file has them.
            setCursor(Qt::ArrowCursor);
            MessageBoxSeam::critical(this, tr("Error"), tr("Failed to delete all RSS news : %1").arg(*error));
            return;
        }
        store->clearRssUnreadCounts();
    }
    // A failure here shows its own message, yet the signal still goes out, as the news is already
    // deleted.
    slotCleanRssDatabase();
    setCursor(Qt::ArrowCursor);
    emit signalDeleteAllRssNewsDone();
}
