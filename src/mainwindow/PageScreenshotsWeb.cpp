// Pictures of the browser: three tabs of sample pages served on 127.0.0.1
// for the time of the pictures, then the options and favourite dialogs.
#include "mainwindow/PageScreenshotsWeb.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QMainWindow>
#include <QMenu>
#include <QPixmap>
#include <QTabWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include "QsLog/QsLog.h"
#include "app/AppConfiguration.h"
#include "web/ui/BrowserTabWidget.h"
#include "web/ui/DialogWebFavourite.h"
#include "web/ui/DialogWebOptions.h"
#include "web/ui/FrameWebBrowser.h"
#include "web/ui/MyWebView.h"
#include "web/ui/WebBrowserPanel.h"

namespace {

// The path is matched by prefix, and whatever matches neither prefix gets the Welcome page. That
// covers an empty path and requests a browser makes by itself, such as one for /favicon.ico, so no
// request needs an error answer.
QByteArray samplePage(const QByteArray& path)
{
    QByteArray title = "Gravelwick+ sample page";
    QByteArray body;
    if (path.startsWith("/releases")) {
        title = "Latest releases - NZB listing";
        body = "<h2>Latest releases</h2><table border=1 cellpadding=4>"
               "<tr><th>Title</th><th>Size</th><th>Age</th></tr>"
               "<tr><td><a href='/Gravelwick_Plus_Search/Big%20Buck%20Bunny' target='_blank'>Big Buck Bunny "
               "1080p</a></td><td>1.2 GB</td><td>12 d</td></tr>"
               "<tr><td><a href='/Gravelwick_Plus_Search/Sintel' target='_blank'>Sintel 720p</a></td>"
               "<td>700 MB</td><td>3 h</td></tr></table>";
    } else if (path.startsWith("/movies")) {
        title = "A page whose title is far too long to fit in a tab of the browser";
        body = "<h2>Movies</h2><p><a href='/Gravelwick_Plus_MoviesInfos/Elephants%20Dream' "
               "target='_blank'>Elephants Dream</a> - information in the movies tab.</p>";
    } else {
        title = "Welcome";
        body = "<h1>Welcome</h1><p>A page served on the loopback address for the screenshots.</p>";
    }
    return "<html><head><title>" + title + "</title></head><body style='font-family: Arial'>" + body +
           "</body></html>";
}

// Only a picture that was really saved is added to written; a failed one is logged and the run
// goes on with the next.
void save(const QPixmap& picture, const QString& path, QStringList* written)
{
    if (picture.save(path))
        *written << path;
    else
        QLOG_WARN() << "Screenshot not written:" << path;
}

}  // namespace

// Blocks until the pictures are taken, running event loops of its own in between. Without a panel
// or a loopback server it returns early and adds nothing to written.
void PageScreenshotsWeb::write(QMainWindow* window, WebBrowserPanel* panel, const QString& folder,
                               QStringList* written)
{
    if (!panel)
        return;
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost)) {
        QLOG_WARN() << "Screenshots: no loopback server for the browser pages";
        return;
    }
    // The server lives on this function's stack and answers only while an event loop runs below.
    // It stops listening when the function returns, so the sample addresses are good only until
    // then.
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&server] {
        while (QTcpSocket* socket = server.nextPendingConnection()) {
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                const QByteArray request = socket->readAll();
                // A request line "GET /releases HTTP/1.1" split at the spaces has "/releases" at
                // index 1. With fewer parts value(1) gives an empty array instead of failing.
                const QByteArray path = request.split(' ').value(1);
                const QByteArray body = samplePage(path);
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                              QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
                // Closes only once the bytes just written have been sent, so the page is not cut
                // short.
                socket->disconnectFromHost();
            });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
    // No port was passed to listen(), so the system picked a free one; it can be read only after
    // listening has begun.
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort());

    BrowserTabWidget* tabs = panel->tabs();
    auto* mainTabs = window->findChild<QTabWidget*>(QStringLiteral("tabWidget"));
    if (mainTabs)
        mainTabs->setCurrentIndex(2);
    // Tabs left open would come before the sample pages, and index 1 below would then be some
    // other page.
    while (tabs->count() > 0)
        panel->webBrowserTabCloseRequested(0);
    const QStringList paths{QStringLiteral("/welcome"), QStringLiteral("/releases"),
                            QStringLiteral("/movies")};
    int loaded = 0;
    QEventLoop loop;
    // Connected before the first tab is added, so that an early finish is counted too. It counts
    // signals, not distinct pages.
    QObject::connect(tabs, &BrowserTabWidget::loadFinished, &loop, [&] {
        if (++loaded >= paths.size())
            loop.quit();
    });
    for (const QString& path : paths)
        tabs->addBrowserTab(base + path);
    // A page that never finishes must not hang the run: after 10 seconds the pictures are taken
    // with whatever has loaded.
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    // A quit() before exec() has no effect, so entering the loop with all three pages already
    // counted would wait for the timeout.
    if (loaded < paths.size())
        loop.exec();
    tabs->setCurrentIndex(1);
    // Gives the newly chosen tab 300 ms of event handling to lay out and paint before the window
    // is grabbed.
    QEventLoop settle;
    QTimer::singleShot(300, &settle, &QEventLoop::quit);
    settle.exec();
    save(window->grab(), folder + QStringLiteral("/page-web-browser-tabs.png"), written);

    WebConfiguration* web = AppConfiguration::getInstance()->getWebConfiguration();
    // A full copy, because insert() replaces an entry of the same name: removing the two samples
    // afterwards could not bring such an entry back.
    const QHash<QString, QString> kept = web->getFavourites();
    web->getFavourites().insert(QStringLiteral("Releases"), base + QStringLiteral("/releases"));
    web->getFavourites().insert(QStringLiteral("Welcome"), base + QStringLiteral("/welcome"));
    DialogWebOptions options(*web, window);
    // Shown without exec(), so nothing waits for a user to close the dialog.
    options.show();
    save(options.grab(), folder + QStringLiteral("/dialog-web-options.png"), written);
    options.hide();
    DialogWebFavourite favourite(window);
    favourite.setTitle(tabs->currentWebView()->title());
    favourite.setUrl(base + QStringLiteral("/releases"));
    favourite.show();
    save(favourite.grab(), folder + QStringLiteral("/dialog-web-favourite.png"), written);
    favourite.hide();
    panel->webBrowserFillFavouritesMenu();
    if (QMenu* menu = panel->favouritesMenu()) {
        // The menu is grabbed without being popped up, so its style and size have to be settled by
        // hand first.
        menu->ensurePolished();
        menu->resize(menu->sizeHint());
        save(menu->grab(), folder + QStringLiteral("/menu-web-favourites.png"), written);
    }
    web->getFavourites() = kept;
    // Filled again after the favourites are put back; otherwise the menu would keep the sample
    // entries, whose server is about to go.
    panel->webBrowserFillFavouritesMenu();
}
