/*
 * Lets command-line arguments and incoming messages act on the main window. Each entry point
 * builds a temporary adapter on the stack and hands it to CommandLineHandler, which works against
 * the CommandLineHost interface; the adapter turns those calls into window methods, message boxes
 * or a server import. The handler therefore needs no knowledge of MainWindow.
 */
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
#include "servers/ui/ServersFileImport.h"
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
        // The server check is made before the import starts, so it tells whether servers existed
        // beforehand. The lambda captures the adapter, not the window, so it must not be kept and
        // called once the entry point that built the adapter has returned.
        return ServersFileImport::run(window, path, flags, hasConfiguredServers(),
                                      [this](const QList<NntpServer*>& servers, quint16 bits) {
                                          window->slotAddNewServerFromImport(servers, bits);
                                      },
                                      ServersConfiguration::getInstance());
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
    // Borrowed: the adapter never deletes the window.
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
