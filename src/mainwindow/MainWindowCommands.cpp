// The tool bar and menu commands, and the process priority they set.
#include "mainwindow/MainWindow.h"

#include <QCoreApplication>
#include <QLocale>

#include "QsLog/QsLog.h"
#include "app/AppConfiguration.h"
#include "downloads/ui/NzbEndOfDownload.h"
#include "mainwindow/MDPriorityChangeEvent.h"
#include "platform/SystemPriority.h"
#include "shell/EndOfDownloads.h"
#include "shell/PriorityLevels.h"
#include "ui_MainWindow.h"

void MainWindow::slotToolbarActionTriggered(QAction* action)
{
    // The destination menu's entries have their own slot.
    if (!action || destinationsOpenActions.contains(action))
        return;
    // The object names are compared as they are, never through a
    // translation: a translated text must not change which command runs.
    const QString name = action->objectName().toLower();
    if (name == QLatin1String("actionminimize")) {
        minimizeWindow();
    } else if (name == QLatin1String("actionconfiguration_wizard")) {
        showServerWizard(true);
    } else if (name == QLatin1String("actionsettings")) {
        runSettingsDialog();
    } else if (name == QLatin1String("actionnzb")) {
        openNzbFiles();
    } else if (name == QLatin1String("actionscheduler")) {
        runSchedulerDialog();
    } else if (name == QLatin1String("actionshutdown")) {
        runShutdownDialog();
    } else if (name == QLatin1String("actionmoviesinfos")) {
        slotMoviesInfos();
    }
}

void MainWindow::minimizeWindow()
{
    // Hidden, the window is reached again through the tray; without a tray
    // it is only minimized, so it cannot get lost.
    if (QSystemTrayIcon::isSystemTrayAvailable())
        setVisible(false);
    else
        showMinimized();
}

void MainWindow::slotActionCloseMenu()
{
    closeRequestedFromMenu = true;
    close();
}

QMenu* MainWindow::createPopupMenu()
{
    return nullptr;
}

void MainWindow::applyShutdownChoice()
{
    AppConfiguration* config = AppConfiguration::getInstance();
    const int type = config->getShutdownType();
    takenOutBeforeShutdownChoice = nzbEndOfDownload ? nzbEndOfDownload->takenOutCount() : 0;
    if (type > EndOfDownloads::Nothing)
        timerShutdown.start();
    else
        timerShutdown.stop();
    showShutdownAction(type, config->getShutdownDateTime());
}

void MainWindow::showShutdownAction(int type, const QDateTime& at)
{
    static const char* const icons[] = {
            ":/images/toolbar_shutdown.png",           ":/images/toolbar_shutdown_close.png",
            ":/images/toolbar_shutdown_shutdown.png",  ":/images/toolbar_shutdown_stdby.png",
            ":/images/toolbar_shutdown_hibernate.png", ":/images/toolbar_shutdown_datetime.png"};
    QString tip;
    switch (type) {
    case EndOfDownloads::Nothing:
        tip = tr("Shutdown...");
        break;
    case EndOfDownloads::CloseProgram:
        tip = tr("Close application at the end of the downloads");
        break;
    case EndOfDownloads::PowerOff:
        tip = tr("Shutdown computer at the end of the downloads");
        break;
    case EndOfDownloads::StandBy:
        tip = tr("Standby computer at the end of the downloads");
        break;
    case EndOfDownloads::Hibernate:
        tip = tr("Hibernate computer at the end of the downloads");
        break;
    case EndOfDownloads::PowerOffAt:
        tip = tr("Shutdown computer at %1")
                      .arg(at.isValid() ? QLocale::system().toString(at, QLocale::LongFormat) : QString());
        break;
    default:
        return;  // an unknown type keeps what is shown
    }
    ui->actionShutdown->setIcon(QIcon(QLatin1String(icons[type])));
    ui->actionShutdown->setToolTip(tip);
}

// ---- Process priority

void MainWindow::slotChangePriorityToHighest()
{
    applyPriority(PriorityLevels::Highest);
}

void MainWindow::slotChangePriorityToHigh()
{
    applyPriority(PriorityLevels::AboveNormal);
}

void MainWindow::slotChangePriorityToNormal()
{
    applyPriority(PriorityLevels::Normal);
}

void MainWindow::slotChangePriorityToLowest()
{
    applyPriority(PriorityLevels::BelowNormal);
}

void MainWindow::applyPriority(int level)
{
    AppConfiguration* config = AppConfiguration::getInstance();
    config->setProcessPriority(level);
    config->saveConfigurationInBackground(nullptr, [](bool saved, const QString& error) {
        if (!saved) {
            QLOG_ERROR() << "Could not save the configuration:" << error;
        }
    });
    // Applied when the loop delivers it, as at start-up.
    QCoreApplication::postEvent(
            this, new MDPriorityChangeEvent(PriorityLevels::threadPriority(PriorityLevels::Level(level))));
}

void MainWindow::customEvent(QEvent* event)
{
    if (event->type() != MDPriorityChangeEvent::EventType) {
        event->ignore();
        return;
    }
    const QThread::Priority priority = static_cast<MDPriorityChangeEvent*>(event)->priority;
    // A refused change (raising priority needs privileges) keeps the old class.
    SystemPriority::setProcessPriority(priority);
    QCoreApplication::instance()->thread()->setPriority(priority);
    QThread::currentThread()->setPriority(priority);
    event->accept();
}
