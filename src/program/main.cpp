#include <QCoreApplication>
#include <QDir>
#include <QLocale>
#include <QStyle>
#include <QStyleFactory>
#include <QTimer>
#include <QTranslator>

#include <cstdio>
#include <malloc.h>

#include "app/AppConfiguration.h"
#include "app/StartupArguments.h"
#include "downloads/ui/DownloadListTreeWidget.h"
#include "engine/DownloadNzbManager.h"
#include "engine/NzbConfiguration.h"
#include "engine/ServersConfiguration.h"
#include "mainwindow/MDPriorityChangeEvent.h"
#include "mainwindow/MainWindow.h"
#include "mainwindow/PageScreenshots.h"
#include "platform/DataFolderLock.h"
#include "platform/DeferredRemoval.h"
#include "platform/NetworkStatusPoll.h"
#include "platform/TerminationSignals.h"
#include "platform/ui/SingleApplication.h"
#include "postprocess/EngineWorkers.h"
#include "rss/RssFeedPoller.h"
#include "rss/RssStore.h"
#include "startup/Startup.h"
#include "uicommon/GuiTiming.h"
#include "uicommon/MessageBoxSeam.h"
#include "uicommon/PaintThrottle.h"

namespace {

// What a job allocates and frees should not stay with the program. Large
// buffers (whole raw articles, PAR2 checks and repair batches, whole
// decoded files) go to the system and back: glibc's sliding threshold
// would otherwise keep them in its pools once the first was freed, where
// smaller blocks then split them up. Fewer pools (eight per core by
// default, one for each of the many connection and worker threads) keep
// less freed memory each to themselves. Two pools with a 1 MiB threshold
// made a start with thousands of queued NZBs a third slower.
void keepJobMemoryFromStaying()
{
    mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);
    mallopt(M_ARENA_MAX, 4);
}

void forwardToRunningInstance(SingleApplication& app)
{
    // Paths go over absolute: the running instance has its own working folder.
    const QStringList messages =
            StartupArguments::forwardingMessages(QCoreApplication::arguments().mid(1), QDir::currentPath());
    // A hand-over that fails or times out is not reported.
    for (const QString& message : messages)
        app.sendMessage(message, 5000);
}

// Told on standard error and in a box that goes by itself when nobody is
// there to answer it (a start with the session).
void tellDataFolderInUse(SingleApplication& app, TerminationSignals& termination, const QString& dataFolder)
{
    const QString text =
            QCoreApplication::translate("main", "Gravelwick+ is already running on the data folder %1 "
                                                "(in another session or with another runtime folder). "
                                                "This start ends without touching it.")
                    .arg(dataFolder);
    // A later start would hand its NZBs to this one, which drops them.
    app.releaseInstance();
    fprintf(stderr, "%s\n", qPrintable(text));
    MessageBoxSeam::notice(nullptr, MessageBoxSeam::Critical, QStringLiteral("Gravelwick+"), text);
    QTimer::singleShot(15000, &app, &QCoreApplication::quit);
    QObject::connect(&termination, &TerminationSignals::terminationRequested, &app, &QCoreApplication::quit);
    app.exec();
}

}  // namespace

int main(int argc, char** argv)
{
    // First of all: a log-out or kill during the start waits in the pipe
    // for the window's close, as it does later, instead of ending the
    // process with the default action.
    TerminationSignals::installEarly();
    keepJobMemoryFromStaying();
    NetworkStatusPoll::quiet();
    SingleApplication app(argc, argv);
    if (app.isRunning()) {
        forwardToRunningInstance(app);
        return 0;
    }

    // Takes over the handlers installed above, with what they caught.
    TerminationSignals termination;
    if (!termination.isInstalled())
        qWarning("Termination signals not handled: %s", qPrintable(termination.errorText()));

    // The identity comes first: the data folder may fall back to the
    // per-user location, which is named after it.
    QCoreApplication::setOrganizationDomain(QStringLiteral("Kovrane"));
    QCoreApplication::setOrganizationName(QStringLiteral("Kovrane"));
    QCoreApplication::setApplicationName(QStringLiteral("Gravelwick_Plus"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.7.1"));

    AppConfiguration* config = AppConfiguration::getInstance();
    // Before anything is read or written there: a second program on the same
    // data folder (another session, another runtime folder) would download
    // the same queue into the same cache.
    DataFolderLock folderLock;
    // Before the other folder gets its first file (the lock).
    const QString elsewhere = Startup::dataFolderNotice(*config);
    if (!elsewhere.isEmpty())
        std::fprintf(stderr, "%s\n", qPrintable(elsewhere));
    switch (folderLock.acquire(config->getDataFolder())) {
    case DataFolderLock::Locked:
        break;
    case DataFolderLock::HeldByAnother:
        tellDataFolderInUse(app, termination, config->getDataFolder());
        return 1;
    case DataFolderLock::Failed:
        qWarning("Data folder not locked: %s", qPrintable(folderLock.errorText()));
        break;
    }
    RssStore rssStore(config);
    Startup startup(*config, *ServersConfiguration::getInstance(), *NzbConfiguration::getInstance(),
                    &rssStore);
    startup.initialize();
    const QStringList startupNotices = startup.getNotices();
    // The feeds are polled on the manager's timer; the poller outlives the
    // window and the engine's shutdown, which joins its threads.
    RssFeedPoller rssPoller(&rssStore);
    rssPoller.attach(DownloadNzbManager::getInstance());

    const QString programFolder = QCoreApplication::applicationDirPath();
    QString language = StartupArguments::resolveLanguage(config->getLanguage(), QLocale::system().name());
    QTranslator programTranslator;
    language = StartupArguments::loadProgramTranslator(&programTranslator, language, programFolder);
    config->setLanguage(language);
    app.installTranslator(&programTranslator);
    QTranslator qtTranslator;
    qtTranslator.load(QStringLiteral("qt_") + language, programFolder);
    app.installTranslator(&qtTranslator);

    QStyle* style = QStyleFactory::create(QStringLiteral("Plastique"));
    if (!style)
        style = QStyleFactory::create(QStringLiteral("Fusion"));
    if (style)
        QApplication::setStyle(style);

    int result = 0;
    {
        // The engine's decoders and post-processing workers live above it;
        // they outlive the window and shut the engine down when they go.
        EngineWorkers workers(DownloadNzbManager::getInstance());
        MainWindow window;
        // At most 25 repaints a second, however fast the engine reports.
        new PaintThrottle(&window, 40);
        window.setCleanWorkerFactory([&workers](NzbFiles* nzb, QObject* parent) {
            return workers.createCleanWorker(nzb, parent);
        });
        QObject::connect(&app, &SingleApplication::messageReceived, &window, &MainWindow::handleMessage);
        QObject::connect(&termination, &TerminationSignals::terminationRequested, &window,
                         &MainWindow::closeBySignal);
        window.setInstanceRelease([&app]() { app.releaseInstance(); });
        window.processCommandLine(QCoreApplication::arguments().mid(1));
        if (!window.hasClosed())
            window.show();
        if (GuiTiming::enabled()) {
            // Benchmarks: once the loop has run, the window is up with its rows.
            QTimer::singleShot(0, &window, [&window]() {
                GuiTiming::windowShown(window.getDownloadList()->topLevelItemCount());
            });
        }
        if (!startupNotices.isEmpty() && !window.hasClosed()) {
            // Told once, when the window is up: what was damaged and what
            // took its place, what was left unloaded.
            QTimer::singleShot(0, &window, [&window, startupNotices]() {
                MessageBoxSeam::notice(&window, MessageBoxSeam::Warning, QStringLiteral("Gravelwick+"),
                                       startupNotices.join(QStringLiteral("\n\n")));
            });
        }
        QCoreApplication::postEvent(&window, new MDPriorityChangeEvent(StartupArguments::priorityFor(
                                                     config->getProcessPriority())));
        const QString screenshots = PageScreenshots::requestedFolder();
        if (!screenshots.isEmpty()) {
            // Pictures for a person to look at, then out (scripts/screenshots.sh).
            QTimer::singleShot(500, &window, [&window, screenshots]() {
                const int count = PageScreenshots::write(&window, screenshots).size();
                QCoreApplication::exit(count > 0 ? 0 : 1);
            });
        }
        // A close inside a box before the loop ran could not end the loop.
        if (!window.hasClosed())
            result = app.exec();
    }
    // The window is gone: a finished download's files still being freed are
    // given a few seconds, so a close leaves nothing behind; the rest goes at
    // the next start.
    DeferredRemoval::waitUntilDone(5000);
    return result;
}
