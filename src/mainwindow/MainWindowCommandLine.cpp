#include <QCoreApplication>
#include <QLineEdit>
#include <QSlider>
#include <QThread>

#include <climits>

#include "QsLog/QsLog.h"
#include "app/AppConfiguration.h"
#include "app/StartupArguments.h"
#include "engine/DownloadNzbManager.h"
#include "engine/NntpServer.h"
#include "engine/NzbConfiguration.h"
#include "engine/NzbFiles.h"
#include "engine/ServersConfiguration.h"
#include "mainwindow/MainWindow.h"
#include "shell/CommandLineHandler.h"
#include "ui_MainWindow.h"
#include "uicommon/MessageBoxSeam.h"

class MainWindow::CommandLineHostAdapter : public CommandLineHost
{
public:
    explicit CommandLineHostAdapter(MainWindow* window) : window(window) {}

    void addNzbFile(const QString& path, const QString& title) override
    {
        window->addNzbFile(path, true, title, QString(), false);
    }
    bool importServersFile(const QString& path, int flags) override
    {
        Q_UNUSED(flags);
        // The import dialog and its server merge come with the servers panel;
        // until then the file is left as it is and later paths wait for it.
        QLOG_WARN() << "Servers file not imported (the server import is not available yet):"
                    << StartupArguments::maskPassword(path);
        return false;
    }
    void showCritical(const QString& text) override
    {
        MessageBoxSeam::critical(window, MainWindow::tr("Gravelwick+"), text);
    }
    void registerNzbFileAssociation() override { window->registerNzbFileAssociation(); }
    void bringToFront() override { window->bringToFront(); }
    bool hasConfiguredServers() override
    {
        return !ServersConfiguration::getInstance()->getServers().isEmpty();
    }
    void showServerWizard() override
    {
        QLOG_INFO() << "No server is configured: the server wizard is shown";
        window->showServerWizard(false);
    }

private:
    MainWindow* window;
};

void MainWindow::processCommandLine(const QStringList& arguments)
{
    CommandLineHostAdapter host(this);
    CommandLineHandler::processCommandLine(arguments, host);
}

void MainWindow::handleMessage(const QString& message)
{
    CommandLineHostAdapter host(this);
    CommandLineHandler::handleMessage(message, host);
}

void MainWindow::addNzbFile(const QString& nzbPath, bool bringWindowToFront, const QString& nzbTitle,
                            const QString& destination, bool silent)
{
    if (bringWindowToFront)
        bringToFront();

    DownloadNzbManager* manager = DownloadNzbManager::getInstance();
    QString error;
    NzbFiles* nzb = manager->createNzbFiles(nzbPath, error, nzbTitle, QString());
    if (!nzb || nzb->getNbFiles() == 0) {
        const QString text = tr("Error while importing file: %1").arg(error);
        QLOG_ERROR() << text;
        if (!silent)
            MessageBoxSeam::critical(this, tr("Gravelwick+"), text);
        delete nzb;
        return;
    }
    QLOG_INFO() << QStringLiteral("Adding new NZB: %1...").arg(nzb->title);
    if (!destination.isEmpty())
        nzb->setDestinationFolder(destination,
                                  AppConfiguration::getInstance()->getAutoCreateSubFolderInDestination());

    // The record first: an NZB the engine works on is never without one.
    NzbConfiguration* queue = NzbConfiguration::getInstance();
    if (!queue->addNzb(nzb)) {
        QLOG_ERROR() << "The queue record of" << nzb->title << "was not written:" << queue->getLastError();
    }
    manager->addNzbFiles(nzb, error);
    if (!error.isEmpty()) {
        QLOG_ERROR() << "NZB" << nzb->title << "not queued:" << error;
        return;
    }
    QLOG_INFO() << QStringLiteral("NZB %1 added to download list").arg(nzb->title);
}
