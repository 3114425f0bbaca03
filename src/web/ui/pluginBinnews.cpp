/*
 * Runs the page script in a view's main frame once view, address, script and frame have passed
 * their checks.
 */
#include "web/ui/pluginBinnews.h"

#include <QWebFrame>
#include <QWebPage>
#include <QWebView>

#include "web/PageScript.h"

void pluginBinnews::runScript(QWebView* view)
{
    if (!view || !PageScript::runsOn(view->url()))
        return;
    const QString script = PageScript::script();
    if (script.isEmpty() || !view->page() || !view->page()->mainFrame())
        return;
    view->page()->mainFrame()->evaluateJavaScript(script);
}
