#pragma once

#include <QObject>

class QWebView;

// Runs the page script on the pages of its site.
class pluginBinnews : private QObject
{
    Q_OBJECT
public:
    // Runs the script in the view's main frame when the view shows a page
    // of the script's site; does nothing otherwise or without a script.
    static void runScript(QWebView* view);
};
