/*
 * Builds the generated main window form inside a bare host and compares the result with tables of
 * expected names, texts, sizes and states, without the real window's constructor. One host is
 * created in initTestCase() and shared by all cases, which look widgets up by object name through
 * get(). Functions ending in _data supply the rows for the case of the same name. A case that
 * types into the form or shows it has to put things back, since later cases read the same widgets.
 * Two further cases load the images from the compiled-in resources.
 */
#include <QtTest>
#include <QtWebKitWidgets/QWebView>
#include <QtWidgets>

#include "rss/ui/RssTreeWidget.h"
#include "servers/ui/ChartXY.h"
#include "ui_MainWindow.h"
#include "web/ui/CustomTabWidget.h"

namespace {

// Has to live outside the test class: a Qt message handler is a plain function and can't carry an
// object with it.
QStringList warnings;

// Keeps warnings and anything more severe, and drops debug and info messages. Nothing is printed
// while it is installed, so it should stay in place only briefly.
void recordWarnings(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type != QtDebugMsg && type != QtInfoMsg)
        warnings.append(message);
}

// Object names of a menu's or tool bar's entries; "-" for a separator.
QStringList entryNames(const QList<QAction*>& actions)
{
    // The separator test comes first, as a separator has no name worth comparing. An entry that
    // opens a submenu is listed under the menu's name, so the priority submenu appears as
    // "menuChange_Thread_Priority" among the actions of the Tools menu.
    QStringList names;
    for (QAction* a : actions)
        names.append(a->isSeparator() ? QStringLiteral("-")
                     : a->menu()      ? a->menu()->objectName()
                                      : a->objectName());
    return names;
}

// Root of the source tree, taken from the environment of the test run. If the variable isn't set
// the result is empty, and everyFormImageLoads_data() fails at the first form it tries to open.
QString sourceDir()
{
    return QString::fromLocal8Bit(qgetenv("GW_SOURCE_DIR"));
}

}  // namespace

// The form as setupUi builds it, before the window's construction changes
// its start states; it names this one window slot itself.
class FormHost : public QMainWindow
{
    Q_OBJECT
public:
    // The resources are registered before setupUi() because the form loads its icons from them.
    // Q_INIT_RESOURCE can't be used inside a namespace, so this class has to stay outside the
    // anonymous one above.
    FormHost()
    {
        Q_INIT_RESOURCE(resources);
        ui.setupUi(this);
    }
    Ui_MainWindow ui;

public slots:
    // Empty on purpose: only the name and signature matter, because the form connects to it by
    // string and Qt looks it up at run time. If the form names another slot, add it here too, or
    // initTestCase() fails on the warning.
    void slotSearchEngineChanged(int) {}
};

// The cases run in the order they are declared and share one window. That order matters:
// searchResultLabelsShownWhole() resizes the window and doesn't restore the size, so it has to
// come after windowProperties(), which expects 1029 by 603.
class TestMainWindowForm : public QObject
{
    Q_OBJECT

    std::unique_ptr<FormHost> window;

    // Searches the whole tree below the window, not just direct children. A wrong class gives null
    // just like an unknown name, so asking for a type is itself a check; the warning tells which
    // name and class were wanted. With the default type any object matches by name alone.
    template <typename T = QObject>
    T* get(const QString& name)
    {
        T* object = window->findChild<T*>(name);
        if (!object)
            qWarning() << "no" << T::staticMetaObject.className() << "named" << name;
        return object;
    }

private slots:
    void initTestCase()
    {
        // The form's own connection names a window slot: a missing one only warns.
        warnings.clear();
        // The recording handler is installed only while the form is built, and the old one is back
        // before the checks. A failing check returns from the function at once, so restoring
        // afterwards could be skipped and later messages lost.
        QtMessageHandler old = qInstallMessageHandler(recordWarnings);
        window.reset(new FormHost);
        qInstallMessageHandler(old);
        // Only messages about connections or missing slots count. Other warnings, such as one
        // about a font on the test machine, don't fail the run.
        for (const QString& w : warnings)
            QVERIFY2(!w.contains(QLatin1String("QObject::connect")) && !w.contains(QLatin1String("No such")),
                     qPrintable(w));
    }

    // Reads the window before it has ever been shown, so the size is the form's own and no window
    // manager has had a chance to change it.
    void windowProperties()
    {
        QCOMPARE(window->objectName(), QStringLiteral("MainWindow"));
        QCOMPARE(window->size(), QSize(1029, 603));
        QCOMPARE(window->minimumSize(), QSize(800, 500));
        QCOMPARE(window->font().family(), QStringLiteral("Arial"));
        QCOMPARE(window->font().pointSize(), 10);
        QVERIFY(window->acceptDrops());
        QCOMPARE(window->iconSize(), QSize(32, 32));
        QVERIFY(window->isDockNestingEnabled());
        QVERIFY(!window->documentMode());
        QVERIFY(!window->windowIcon().isNull());
        QVERIFY(window->styleSheet().startsWith(QLatin1String("QMainWindow {")));
        QCOMPARE(window->windowModality(), Qt::NonModal);
        QCOMPARE(window->menuBar()->objectName(), QStringLiteral("menuBar"));
        QCOMPARE(window->statusBar()->objectName(), QStringLiteral("statusBar"));
        QCOMPARE(window->statusBar()->toolTip(), QStringLiteral("Free disk space information"));
        QCOMPARE(window->centralWidget()->objectName(), QStringLiteral("centralWidget"));
    }

    void actions_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("toolTip");
        QTest::addColumn<QString>("shortcut");
        QTest::addColumn<bool>("hasIcon");
        QTest::addColumn<bool>("checkable");
        QTest::addColumn<bool>("enabled");
        // One number stands for three cases that actions() tells apart. With -1 the action must
        // not name a font family; with 0 it must name Arial and leave the size open; a positive
        // value such as 8 asks for Arial at just that size.
        QTest::addColumn<int>("pointSize");  // -1: default font, 0: Arial at the default size
        const struct
        {
            const char* name;
            const char* text;
            // Qt builds the fallback from the text but strips "..." and single ampersands from it.
            // A text with an ellipsis therefore needs its tip written out, as the row for
            // "Shutdown..." does, while "NZB history" can leave it null.
            const char* tip;  // null: the tool tip falls back to the text
            const char* shortcut;
            bool icon, checkable, enabled;
            int points;
        } rows[] = {
                {"actionSettings", "Settings", "Settings", "Ctrl+N", true, false, true, 0},
                {"actionNZB", "Load NZB file", "Load NZB file", "Ctrl+O", true, false, true, 0},
                {"actionLogs", "Show logs", "Show logs", "Ctrl+L", true, false, true, 0},
                {"actionAbout_Gravelwick_Plus", "About Gravelwick+...", "About Gravelwick+...", "Ctrl+I",
                 true, false, true, 0},
                {"actionShutdown", "Shutdown...", "Shutdown...", "", true, false, true, 0},
                {"actionUpdate", "Update", "A new version is available!", "Ctrl+U", true, false, true, 0},
                {"actionConfiguration_Wizard", "Configuration Wizard", "Configuration Wizard", "Ctrl+W", true,
                 false, true, 0},
                {"actionDestinations", "Destinations", "Open Destination folders", "Ctrl+D", true, false,
                 true, -1},
                {"actionMinimize", "Minimize", "Minimize application", "", true, false, true, -1},
                {"actionManual_repair_extraction_unsplit", "Manual repair / extraction / unsplit",
                 "Manual repair / extraction / unsplit", "Ctrl+M", true, false, true, 0},
                {"actionExit", "Exit", "Exit Gravelwick+", "Ctrl+X", true, false, true, 0},
                {"actionNZB_history", "NZB history", nullptr, "", true, false, true, 0},
                {"actionImage_Viewer", "Image Viewer", nullptr, "Ctrl+R", true, false, true, 0},
                {"actionSet_Priority_to_Highest", "Set Priority to High", nullptr, "", false, true, true, 8},
                {"actionSet_Priority_to_Normal", "Set Priority to Normal", nullptr, "", false, true, true, 0},
                {"actionSet_Priority_to_Lowest", "Set Priority to Below Normal", nullptr, "", false, true,
                 true, 0},
                {"actionSet_Priority_to_Above_Normal", "Set Priority to Above Normal", nullptr, "", false,
                 true, true, 0},
                {"actionWhat_s_New_in_this_version", "What's New in this version ?", nullptr, "", true, false,
                 true, 0},
                {"actionChange_Log", "Change Log", nullptr, "", true, false, true, 0},
                {"actionStopAlarm", "Stop Alarm", "Stop Alarm !", "", true, false, false, -1},
                {"actionScheduler", "Scheduler", "Scheduler", "", true, false, true, -1},
                {"actionMoviesInfos", "Movies Infos", "Movies Infos", "", true, false, false, -1},
        };
        // A null tip is replaced by the text here, so actionNZB_history expects the tool tip "NZB
        // history". The action's name is also the row's tag, which makes a failure easy to place.
        for (const auto& r : rows)
            QTest::newRow(r.name) << r.name << r.text << (r.tip ? r.tip : r.text) << r.shortcut << r.icon
                                  << r.checkable << r.enabled << r.points;
    }
    // Runs once per row. QTEST compares a value with the column of that name in the current row;
    // the columns needed for a lookup or a decision are fetched into variables instead.
    void actions()
    {
        QFETCH(QString, name);
        QAction* action = get<QAction>(name);
        QVERIFY(action);
        // The actions belong to the window itself, not to the menu that shows them.
        // actionsAreCreatedInOrder() relies on this when it looks at direct children only.
        QCOMPARE(action->parent(), window.get());
        QTEST(action->text(), "text");
        QTEST(action->toolTip(), "toolTip");
        // An action with no shortcut gives an empty string, which is what the rows with "" expect.
        QTEST(action->shortcut().toString(), "shortcut");
        QTEST(!action->icon().isNull(), "hasIcon");
        QTEST(action->isCheckable(), "checkable");
        QTEST(action->isEnabled(), "enabled");
        QFETCH(int, pointSize);
        const QFont f = action->font();
        // The resolve mask tells which parts of a font were set explicitly. Comparing the family
        // alone wouldn't do, because a default font could happen to be Arial too.
        if (pointSize < 0) {
            QVERIFY(!(f.resolve() & QFont::FamilyResolved));
        } else {
            QCOMPARE(f.family(), QStringLiteral("Arial"));
            // Only actionSet_Priority_to_Highest has a positive size, 8. For 0 the check is that
            // no size was set, so the action follows whatever default applies.
            if (pointSize > 0)
                QCOMPARE(f.pointSize(), pointSize);
            else
                QVERIFY(!(f.resolve() & QFont::SizeResolved));
        }
        // Holds for the checkable priority actions as well: the form marks none of them as the
        // current priority.
        QCOMPARE(action->isChecked(), false);
    }

    void actionsAreCreatedInOrder()
    {
        QStringList names;
        // Children come back in the order they were created. Looking at direct children only
        // leaves out the actions that menus and tool bars own, such as separators, and the name
        // prefix drops anything else that isn't a form action.
        for (QAction* a : window->findChildren<QAction*>(QString(), Qt::FindDirectChildrenOnly)) {
            if (a->objectName().startsWith(QLatin1String("action")))
                names.append(a->objectName());
        }
        // The same 22 actions as the rows of actions_data(). A new action on the form needs a row
        // there and a new count here, and the position of actionUpdate, sixth at index 5, moves if
        // one is put in front of it.
        QCOMPARE(names.size(), 22);
        QCOMPARE(names.first(), QStringLiteral("actionSettings"));
        QCOMPARE(names.indexOf("actionUpdate"), 5);
        QCOMPARE(names.last(), QStringLiteral("actionMoviesInfos"));
    }

    void menusAndToolBar()
    {
        QCOMPARE(entryNames(window->menuBar()->actions()),
                 QStringList({"menu_File", "menu_Tools", "menu_Help"}));
        // The order of entries is compared along with their names, and "-" marks the place of a
        // separator. Moving an entry on the form is therefore a failure here, even if nothing is
        // added or lost.
        QCOMPARE(entryNames(get<QMenu>("menu_File")->actions()),
                 QStringList({"actionNZB", "-", "actionExit"}));
        QCOMPARE(entryNames(get<QMenu>("menu_Tools")->actions()),
                 QStringList({"actionSettings", "actionConfiguration_Wizard",
                              "actionManual_repair_extraction_unsplit", "actionNZB_history",
                              "actionImage_Viewer", "actionLogs", "actionShutdown", "actionScheduler",
                              "actionMoviesInfos", "-", "menuChange_Thread_Priority"}));
        QMenu* priority = get<QMenu>("menuChange_Thread_Priority");
        QCOMPARE(priority->parent(), get<QMenu>("menu_Tools"));
        // The menu's order is not the order of creation: Above Normal is shown second, though it
        // is the last of the four in actions_data().
        QCOMPARE(entryNames(priority->actions()),
                 QStringList({"actionSet_Priority_to_Highest", "actionSet_Priority_to_Above_Normal",
                              "actionSet_Priority_to_Normal", "actionSet_Priority_to_Lowest"}));
        QVERIFY(!priority->icon().isNull());
        QCOMPARE(priority->font().pointSize(), 8);
        QCOMPARE(entryNames(get<QMenu>("menu_Help")->actions()),
                 QStringList({"actionAbout_Gravelwick_Plus", "actionWhat_s_New_in_this_version",
                              "actionChange_Log"}));

        // The two lists run in parallel, so a title and its menu must be at the same index. The
        // ampersand marks the access key and is part of the title.
        const QStringList titles = {"&File", "&Tools", "Change Process Priority...", "&Help"};
        const QStringList menus = {"menu_File", "menu_Tools", "menuChange_Thread_Priority", "menu_Help"};
        for (int i = 0; i < menus.size(); ++i)
            QCOMPARE(get<QMenu>(menus[i])->title(), titles[i]);
        QCOMPARE(window->menuBar()->font().pointSize(), 9);

        QToolBar* bar = get<QToolBar>("mainToolBar");
        QCOMPARE(window->toolBarArea(bar), Qt::TopToolBarArea);
        QCOMPARE(bar->toolButtonStyle(), Qt::ToolButtonIconOnly);
        QCOMPARE(bar->contextMenuPolicy(), Qt::NoContextMenu);
        QCOMPARE(bar->font().pointSize(), 12);
        QVERIFY(bar->styleSheet().startsWith(QLatin1String("QToolBar {")));
        // Eight entries and no separators. Some of these, such as actionDestinations and
        // actionStopAlarm, are in none of the menus compared above, so the tool bar is their only
        // place on the form.
        QCOMPARE(entryNames(bar->actions()),
                 QStringList({"actionSettings", "actionNZB", "actionShutdown", "actionDestinations",
                              "actionConfiguration_Wizard", "actionScheduler", "actionMoviesInfos",
                              "actionStopAlarm"}));
        // Only the version check puts the update action anywhere.
        QVERIFY(get<QAction>("actionUpdate")->associatedWidgets().isEmpty());
    }

    // Page order matters as well as page names: each index from 0 to 3 has to match in both lists.
    // The first page must be current at the start.
    void tabs()
    {
        QTabWidget* tabs = get<QTabWidget>("tabWidget");
        QCOMPARE(tabs->count(), 4);
        QCOMPARE(tabs->currentIndex(), 0);
        QVERIFY(tabs->tabsClosable());
        QCOMPARE(tabs->tabShape(), QTabWidget::Rounded);
        QVERIFY(tabs->acceptDrops());
        const QStringList pages = {"tabServersDownload", "tabSearch", "tabWebBrowser", "tabRssFeed"};
        // The doubled ampersand is how Qt writes a literal one in a tab title, which shows as
        // "Servers & Downloads". A single one would be read as an access key.
        const QStringList titles = {"Servers && Downloads", "Search", "Web browser", "Rss Feed"};
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(tabs->widget(i)->objectName(), pages[i]);
            QCOMPARE(tabs->tabText(i), titles[i]);
            QVERIFY(!tabs->tabIcon(i).isNull());
            QVERIFY(tabs->widget(i)->acceptDrops());
        }
        // Asking for the promoted class also proves that the form creates it and not a plain tab
        // widget. It starts without pages, and for that Qt reports the current index as -1.
        CustomTabWidget* results = get<CustomTabWidget>("tabWidgetSearchNzb");
        QVERIFY(results);
        QCOMPARE(results->count(), 0);
        QCOMPARE(results->currentIndex(), -1);
        QVERIFY(results->tabsClosable());
        QVERIFY(results->isMovable());
    }

    void promotedAndWebWidgets()
    {
        // The cast inside get() succeeds only if the form really builds the promoted class. If the
        // promotion is lost, the widget still exists under its name but comes back null here.
        ChartXY* chart = get<ChartXY>("DownloadGraph");
        QVERIFY(chart);
        // Equal minimum and maximum fix the graph's height at 82, the same height
        // fixedSizes_data() expects of the bandwidth slider.
        QCOMPARE(chart->minimumHeight(), 82);
        QCOMPARE(chart->maximumHeight(), 82);
        QCOMPARE(chart->parent(), get<QFrame>("frame_4"));
        RssTreeWidget* tree = get<RssTreeWidget>("treeViewRssList");
        QVERIFY(tree);
        QVERIFY(tree->isHeaderHidden());
        QVERIFY(tree->isAnimated());
        QCOMPARE(tree->editTriggers(), QAbstractItemView::NoEditTriggers);
        QCOMPARE(tree->font().pointSize(), 8);
        QWebView* web = get<QWebView>("webViewRssInfos");
        QVERIFY(web);
        QCOMPARE(web->url(), QUrl("about:blank"));
        // The browser's own tab view is the constructor's, not the form's.
        QCOMPARE(window->findChildren<QWebView*>().size(), 1);

        // The names run against Qt's orientations. splitterRssVertical is Qt::Horizontal and puts
        // its parts side by side: the feed list, then the other splitter. That one is Qt::Vertical
        // and stacks the results above the details.
        QSplitter* vertical = get<QSplitter>("splitterRssVertical");
        QSplitter* horizontal = get<QSplitter>("splitterRssHorizontal");
        QCOMPARE(vertical->orientation(), Qt::Horizontal);
        QCOMPARE(horizontal->orientation(), Qt::Vertical);
        QCOMPARE(vertical->widget(0)->objectName(), QStringLiteral("frameRssList"));
        QCOMPARE(vertical->widget(1), horizontal);
        QCOMPARE(horizontal->widget(0)->objectName(), QStringLiteral("frameRssResults"));
        QCOMPARE(horizontal->widget(1)->objectName(), QStringLiteral("frameRssInfos"));
    }

    void texts_data()
    {
        QTest::addColumn<QString>("name");
        // Kept as bytes because QObject::property() takes a plain C string.
        QTest::addColumn<QByteArray>("property");
        QTest::addColumn<QString>("value");
        // Each row is object name, property name, expected value. An empty value is a real
        // expectation: the property must exist and be empty. The input masks are written as the
        // getter returns them, without the part that names the blank character.
        const char* rows[][3] = {
                {"tableWidgetServers", "toolTip", "List of servers"},
                {"pushButtonDeleteServer", "toolTip", "Remove selected server"},
                {"pushButtonModifyServer", "toolTip", "Modify selected server"},
                {"pushButtonAddServer", "toolTip", "Add a new server"},
                {"verticalSliderBandwidth", "toolTip", "No bandwidth limiting"},
                {"verticalSliderBandwidth", "statusTip", ""},
                {"label_5", "text", "Manually set the bandwidth limit :"},
                {"lineEditManualLimitBandwidth", "inputMask", "00000"},
                {"label_6", "text", "KiB/s"},
                {"groupBox", "title", "Download controls"},
                {"pushButtonPausePlay", "toolTip", "Pause connections"},
                {"pushButtonDifferedPause", "toolTip", "Pause..."},
                {"pushButtonDeleteNzbFinished", "toolTip", "Clear NZB completed"},
                {"pushButtonDeleteSelNzb", "toolTip", "Delete selected NZB"},
                {"pushButtonMoveTopNzb", "toolTip", "Move NZB to top"},
                {"pushButtonMoveUpNzb", "toolTip", "Move NZB up"},
                {"pushButtonMoveDownNzb", "toolTip", "Move NZB down"},
                {"pushButtonMoveNzbBottom", "toolTip", "Move NZB to bottom"},
                {"pushButtonOpenDestinationFolder", "toolTip", "Open download / destination folder"},
                {"pushButtonStreaming", "toolTip", "Video Preview"},
                {"pushButtonPausePlay", "text", ""},
                {"groupBox_4", "title", "Decoding priority"},
                {"radioButtonDecodingPriorityHigh", "text", "High"},
                {"radioButtonDecodingPriorityNormal", "text", "Normal"},
                {"radioButtonDecodingPriorityLow", "text", "Low"},
                {"tableWidgetServerThreads", "toolTip", ""},
                {"label_10", "text", "Download selection :"},
                {"pushButtonSearchDownloadNzb", "toolTip", "Download selected results"},
                {"pushButtonSearchDownloadNzbDestination", "toolTip", "Download in Destination folder..."},
                {"checkBoxSearchAutoOpenServerTab", "text", "Switch to Download tab when NZB added"},
                {"pushButtonSearchCloseAllTabs", "text", "Close all tabs"},
                {"pushButtonSearchCloseAllTabs", "toolTip", "Close all opened search tabs"},
                {"label_3", "text", "NZB Engine :"},
                {"comboBoxSearchEngine", "toolTip", "Select your NZB Search Engine"},
                {"label_4", "text", "Search :"},
                {"pushButtonSearchNzb", "text", "Search"},
                {"pushButtonSearchNzb", "toolTip", "Search !"},
                {"pushButtonSearchNzbAllEngines", "text", "Search All Engines"},
                {"pushButtonSearchClear", "text", "Clear words"},
                {"pushButtonSearchClear", "toolTip", "Clear search words"},
                {"groupBoxSearchGroups", "title", "Groups"},
                {"radioButtonSearchPopularGroups", "text", "Search in the most popular groups"},
                {"radioButtonSearchOtherGroups", "text", "Search in the other groups"},
                {"label_12", "text", "Newsgroup (Optional):"},
                {"groupBox_5", "title", "Results"},
                {"labelSearchSortBy", "text", "Sort by :"},
                {"labelSearchMaximumAge", "text", "Maximum age (Days) :"},
                {"labelSearchResultsPerPage", "text", "Results per page :"},
                {"label_13", "text", "Font Size :"},
                {"groupBoxSearchExperimental", "title", "Experimental options"},
                {"checkBoxSearchOnlyShowCollections", "text",
                 "Only show collections (Hide individual files)"},
                {"checkBoxSearchOnlyShowNfo", "text", "Only show posts that have a .nfo"},
                {"labelSearchExperimentalSizeMin", "text", "Size must be between"},
                {"lineEditSearchSizeMin", "inputMask", "000000000"},
                {"labelSearchMiB1", "text", "MiB"},
                {"labelSearchExperimentalSizeMax", "text", "And"},
                {"lineEditSearchSizeMax", "inputMask", "000000000"},
                {"labelSearchMiB2", "text", "MiB"},
                {"pushButtonSearchHideShowSearchParams", "toolTip", "Hide / Show Search parameters"},
                {"pushButtonWebBack", "toolTip", "Click to go back"},
                {"pushButtonWebForward", "toolTip", "Click to go forward"},
                {"pushButtonWebReload", "toolTip", "Click to refresh the page"},
                {"pushButtonWebHome", "toolTip", "Go to Home Page"},
                {"pushButtonWebFavourite", "toolTip", "Configuration and Favourites"},
                {"lineEditWebSearch", "toolTip", "Google Search"},
                {"pushButtonWebSearch", "toolTip", "Google Search"},
                {"comboBoxWebNzbSearch", "toolTip", "NZB search engines"},
                {"pushButtonGoNzbEngine", "toolTip", "Go to the selected NZB engine"},
                {"labelWebDownloading", "text", "Downloading... "},
                {"labelLoadStartedInfo", "text", "TextLabel"},
                {"label", "text", ""},
                {"comboBoxWebZoom", "toolTip", "Zoom"},
                {"label_7", "text", "Rss Feeds"},
                {"pushButtonRssConfig", "toolTip", "RSS Configuration"},
                {"pushButtonRssFolderAdd", "toolTip", "Add Folder"},
                {"pushButtonRssAdd", "toolTip", "Add Rss Feed"},
                {"pushButtonRssModify", "toolTip", "Modify..."},
                {"pushButtonRssDel", "toolTip", "Delete..."},
                {"pushButtonRssMarkAllAsRead", "text", "Mark all as read"},
                {"pushButtonRssMarkAsUnread", "text", "Mark as unread"},
                {"pushButtonRssFavourite", "text", ""},
                {"labelRssResultsTitle", "text", ""},
                {"labelRssNbResults", "text", ""},
                {"pushButtonRssSearch", "toolTip", "Search in RSS results"},
                {"pushButtonRssPreviousResults", "toolTip", "Previous results"},
                {"pushButtonRssNextResults", "toolTip", "Next results"},
                {"pushButtonRssSearchWithGravelwick", "text", "Search NZB"},
                {"pushButtonRssSearchWithGravelwick", "toolTip", "Search NZB with Gravelwick+ !"},
                {"pushButtonRssSearchMovieInfos", "text", "Search Movie infos"},
                {"pushButtonRssSearchMovieInfos", "toolTip", "Search Movie info"},
                {"pushButtonRssResultLink", "text", ""},
        };
        // The tag joins name and property because one widget can have several rows:
        // pushButtonPausePlay appears as "pushButtonPausePlay.toolTip" and as
        // "pushButtonPausePlay.text".
        for (const auto& r : rows)
            QTest::addRow("%s.%s", r[0], r[1]) << r[0] << QByteArray(r[1]) << r[2];
    }
    void texts()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, property);
        // Looked up as a plain QObject, since the rows mix labels, buttons, group boxes, combo
        // boxes and more. The text is then read through the property system, so no cast is needed.
        QObject* object = get(name);
        QVERIFY(object);
        const QVariant value = object->property(property.constData());
        // An unknown property gives an invalid variant, and that turns into an empty string.
        // Without this check a mistyped property name would pass in any row that expects "".
        QVERIFY2(value.isValid(), property.constData());
        QTEST(value.toString(), "value");
    }

    // These texts are HTML written by the form editor, so a full comparison would break on any
    // change in its markup. Only the words, colour and size that matter are searched for, or the
    // markup is turned into plain text first.
    void richTexts()
    {
        const QString click = get<QLabel>("labelClickOnStartBtnToBegin")->text();
        QVERIFY(click.contains(QLatin1String("Click on Start button to begin")));
        QVERIFY(click.contains(QLatin1String("color:#ff0000")));
        QVERIFY(click.contains(QLatin1String("font-size:8pt")));
        QVERIFY(get<QLabel>("labelClickOnStartBtnToBegin")->wordWrap());
        QLabel* title = get<QLabel>("label_2");
        QVERIFY(QTextDocumentFragment::fromHtml(title->text())
                        .toPlainText()
                        .startsWith("Search for NZB. Alternative: "));
        // With this set the label opens its links itself, and the window needs no slot for them.
        QVERIFY(title->openExternalLinks());
        QCOMPARE(
                QTextDocumentFragment::fromHtml(get<QPushButton>("pushButtonGoUrl")->toolTip()).toPlainText(),
                QStringLiteral("Click to load the Web page"));
    }

    // The columns hold the expected items in order, the index chosen at the start, and whether the
    // items carry icons. The icon flag applies to the whole box: either each item has one or none
    // does.
    void comboItems_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("items");
        QTest::addColumn<int>("current");
        QTest::addColumn<bool>("icons");
        QTest::newRow("engine") << "comboBoxSearchEngine"
                                << QStringList({"BinSearch Engine", "NzbIndex Engine", "NzbCC Engine"}) << 0
                                << true;
        QTest::newRow("web engine") << "comboBoxWebNzbSearch"
                                    << QStringList({"BinSearch", "NzbIndex", "NFO:News", "NzbCC", "YabSearch",
                                                    "YUBSE", "NZBClub"})
                                    << 0 << true;
        QTest::newRow("sort") << "comboBoxSearchSortBy"
                              << QStringList({"Age (newest first)", "Age (oldest first)",
                                              "Size (smallest first)", "Size (largest first)"})
                              << 0 << false;
        QTest::newRow("font size") << "comboBoxSearchFontSize"
                                   << QStringList(
                                              {"8 pt", "9 pt", "10 pt", "11 pt", "12 pt", "13 pt", "14 pt"})
                                   << 0 << false;
        // This box and the next are empty on the form, so their current index is -1 and their icon
        // flag is never compared.
        QTest::newRow("per page") << "comboBoxSearchResultsPerPage" << QStringList() << -1 << false;
        QTest::newRow("age") << "comboBoxSearchMaximumAge" << QStringList() << -1 << false;
        // Index 2 selects "100%", so the zoom box starts at normal size and not at its first item.
        QTest::newRow("zoom") << "comboBoxWebZoom"
                              << QStringList({"50%", "75%", "100%", "125%", "150%", "200%", "400%"}) << 2
                              << false;
        QTest::newRow("rss show") << "comboBoxRssShowElements"
                                  << QStringList({"All elements", "Only show unread elements"}) << 0 << false;
        QTest::newRow("rss order") << "comboBoxRssDisplayRecentFirst"
                                   << QStringList({"Display recent elements first",
                                                   "Display older elements first"})
                                   << 0 << false;
    }
    void comboItems()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, items);
        QFETCH(bool, icons);
        QComboBox* box = get<QComboBox>(name);
        QVERIFY(box);
        QStringList texts;
        // Texts are collected and compared as one list after the loop, so a failure shows a wrong
        // order or a wrong count too. Icons are compared item by item on the way.
        for (int i = 0; i < box->count(); ++i) {
            texts.append(box->itemText(i));
            QCOMPARE(!box->itemIcon(i).isNull(), icons);
        }
        QCOMPARE(texts, items);
        QTEST(box->currentIndex(), "current");
    }

    void startStates_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("enabled");
        // Controls the form itself disables. A widget moves between the two lists only when the
        // form changes; what the window enables later plays no part here.
        const char* disabled[] = {"verticalSliderBandwidth",
                                  "pushButtonDeleteSelNzb",
                                  "pushButtonMoveTopNzb",
                                  "pushButtonMoveUpNzb",
                                  "pushButtonMoveDownNzb",
                                  "pushButtonMoveNzbBottom",
                                  "pushButtonOpenDestinationFolder",
                                  "pushButtonStreaming",
                                  "labelSearchSortBy",
                                  "comboBoxSearchSortBy",
                                  "pushButtonWebHome",
                                  "pushButtonRssModify",
                                  "pushButtonRssDel",
                                  "pushButtonRssMarkAsUnread",
                                  "pushButtonRssFavourite",
                                  "pushButtonRssPreviousResults",
                                  "pushButtonRssNextResults",
                                  "pushButtonRssSearchWithGravelwick",
                                  "pushButtonRssSearchMovieInfos"};
        // A selection of controls that must be usable from the start. isEnabled() also depends on
        // the parents, so a row here fails as well if a group box or page around the control is
        // disabled.
        const char* enabled[] = {"pushButtonPausePlay",
                                 "pushButtonDifferedPause",
                                 "pushButtonDeleteNzbFinished",
                                 "pushButtonAddServer",
                                 "pushButtonModifyServer",
                                 "pushButtonDeleteServer",
                                 "lineEditManualLimitBandwidth",
                                 "pushButtonSearchNzb",
                                 "pushButtonWebBack",
                                 "pushButtonWebForward",
                                 "pushButtonWebReload",
                                 "pushButtonRssMarkAllAsRead",
                                 "pushButtonRssSearch",
                                 "pushButtonRssConfig",
                                 "pushButtonRssResultLink",
                                 "pushButtonSearchDownloadNzbDestination",
                                 "comboBoxSearchResultsPerPage"};
        for (const char* n : disabled)
            QTest::newRow(n) << n << false;
        for (const char* n : enabled)
            QTest::newRow(n) << n << true;
    }
    void startStates()
    {
        QFETCH(QString, name);
        QWidget* w = get<QWidget>(name);
        QVERIFY(w);
        QTEST(w->isEnabled(), "enabled");
        // The form hides nothing; the constructor decides what to hide.
        QVERIFY(!w->isHidden());
    }

    void checkedAndDefaults()
    {
        // High is the form's choice. The real window may select another one when it restores the
        // saved priority.
        QVERIFY(get<QRadioButton>("radioButtonDecodingPriorityHigh")->isChecked());
        QVERIFY(!get<QRadioButton>("radioButtonDecodingPriorityNormal")->isChecked());
        QVERIFY(!get<QRadioButton>("radioButtonDecodingPriorityLow")->isChecked());
        QVERIFY(get<QRadioButton>("radioButtonSearchPopularGroups")->isChecked());
        QVERIFY(!get<QCheckBox>("checkBoxSearchAutoOpenServerTab")->isChecked());
        for (const char* n :
             {"pushButtonWebBack", "pushButtonWebForward", "pushButtonGoUrl", "pushButtonWebSearch"})
            QVERIFY2(get<QPushButton>(n)->isDefault(), n);
        QPushButton* link = get<QPushButton>("pushButtonRssResultLink");
        QVERIFY(link->isFlat());
        // This button is drawn as a link: flat, bold, underlined and with no text of its own on
        // the form. It must not be a default button of either kind, so that Enter doesn't go to it
        // unasked.
        QVERIFY(!link->isDefault() && !link->autoDefault());
        QVERIFY(link->font().bold() && link->font().underline() && !link->font().italic());
        QCOMPARE(link->font().pointSize(), 11);
        QVERIFY(!get<QPushButton>("pushButtonDifferedPause")->isFlat());
        QCOMPARE(get<QLineEdit>("lineEditRssSearch")->maxLength(), 4096);
    }

    void bandwidthControls()
    {
        QSlider* slider = get<QSlider>("verticalSliderBandwidth");
        QCOMPARE(slider->orientation(), Qt::Vertical);
        // Four positions, 1 to 4, and the slider starts at the top one. The tool tip "No bandwidth
        // limiting" expected in texts_data() belongs to that start position. Single and page step
        // are both 1, so no key or click can jump over a position.
        QCOMPARE(slider->minimum(), 1);
        QCOMPARE(slider->maximum(), 4);
        QCOMPARE(slider->value(), 4);
        QCOMPARE(slider->singleStep(), 1);
        QCOMPARE(slider->pageStep(), 1);
        QCOMPARE(slider->tickPosition(), QSlider::TicksRight);
        QCOMPARE(slider->contextMenuPolicy(), Qt::NoContextMenu);
        // With tracking on, the value changes during the drag and not only when the handle is let
        // go.
        QVERIFY(slider->hasTracking());

        // The masks keep what they say: five digits here, nine in the search sizes.
        // The getter drops the "; " of the masks: their blank is a space.
        QLineEdit* limit = get<QLineEdit>("lineEditManualLimitBandwidth");
        // An empty masked field shows one blank per position, so its displayed text gives the
        // length of the mask: five here, and nine for the size field below.
        QCOMPARE(limit->displayText(), QString(5, QLatin1Char(' ')));
        QCOMPARE(get<QLineEdit>("lineEditSearchSizeMax")->displayText(), QString(9, QLatin1Char(' ')));
        // Seven digits are typed into five positions. The first five fill the mask and the last
        // two find no place, which leaves "12345".
        QTest::keyClicks(limit, "1234567");
        QCOMPARE(limit->text().trimmed(), QStringLiteral("12345"));
        QCOMPARE(limit->alignment(), Qt::AlignRight | Qt::AlignVCenter);
        // The window is shared, so the field is emptied again for the cases that follow. The size
        // field below is cleared for the same reason.
        limit->clear();
        QLineEdit* size = get<QLineEdit>("lineEditSearchSizeMin");
        // The mask takes digits only, so "a" and "b" are refused and typing goes on at the same
        // position. The digits typed are 1 2 3 4 5 6 7 8 9 0 1 2; the first nine stay and the
        // other three are lost.
        QTest::keyClicks(size, "12ab3456789012");
        QCOMPARE(size->text().trimmed(), QStringLiteral("123456789"));
        size->clear();
    }

    void tables()
    {
        QTableWidget* servers = get<QTableWidget>("tableWidgetServers");
        QCOMPARE(servers->columnCount(), 4);
        QCOMPARE(servers->rowCount(), 0);
        // The header items are numbered from 0, so this is the fourth and last column. Its title
        // on the form is simply "4".
        QCOMPARE(servers->horizontalHeaderItem(3)->text(), QStringLiteral("4"));
        QVERIFY(servers->verticalHeader()->isHidden());
        QCOMPARE(servers->selectionBehavior(), QAbstractItemView::SelectRows);
        // The table's background picture comes from the resources through the style sheet. That
        // the image can be loaded is checked by everyFormImageLoads().
        QVERIFY(servers->styleSheet().contains(QLatin1String("url(:/images/data-center-nntp.png)")));

        QTableWidget* infos = get<QTableWidget>("tableWidgetDownloadInfos");
        QCOMPARE(infos->columnCount(), 2);
        QCOMPARE(infos->rowCount(), 5);
        QVERIFY(infos->horizontalHeader()->isHidden());
        QVERIFY(infos->verticalHeader()->isHidden());
        // The header is hidden but its items still exist and keep their texts, so they can be
        // compared.
        QCOMPARE(infos->horizontalHeaderItem(0)->text(), QStringLiteral("Labels"));
        QCOMPARE(infos->horizontalHeaderItem(1)->text(), QStringLiteral("Infos"));
        QCOMPARE(infos->minimumHeight(), 141);
        const QStringList labels = {"Current speed", "Average speed", "Downloaded", "To download",
                                    "Remaining time"};
        // Both columns are filled with items by the form: the label on the left in bold 8 point,
        // the value on the right in 12 point and empty at the start. The hidden vertical header
        // repeats the labels.
        for (int row = 0; row < 5; ++row) {
            // The labels are cells: the vertical header is hidden.
            QCOMPARE(infos->item(row, 0)->text(), labels[row]);
            QVERIFY(infos->item(row, 0)->font().bold());
            QCOMPARE(infos->item(row, 0)->font().pointSize(), 8);
            QCOMPARE(infos->verticalHeaderItem(row)->text(), labels[row]);
            // QTableWidget gives null for a cell that never got an item. The form has to create
            // the value cells, or the three checks after this one would read through a null
            // pointer.
            QVERIFY(infos->item(row, 1));
            QCOMPARE(infos->item(row, 1)->text(), QString());
            QCOMPARE(infos->item(row, 1)->font().pointSize(), 12);
            // The item returns its alignment as an int, so it is turned back into flags before it
            // can be compared with them.
            QCOMPARE(Qt::Alignment(infos->item(row, 1)->textAlignment()), Qt::AlignRight | Qt::AlignVCenter);
        }

        QTableWidget* threads = get<QTableWidget>("tableWidgetServerThreads");
        QCOMPARE(threads->columnCount(), 3);
        QCOMPARE(threads->rowCount(), 0);
        QVERIFY(threads->alternatingRowColors());
        QCOMPARE(threads->gridStyle(), Qt::NoPen);

        QTableWidget* rss = get<QTableWidget>("tableWidgetRssResults");
        QCOMPARE(rss->columnCount(), 3);
        // The results list allows one selected row at a time.
        QCOMPARE(rss->selectionMode(), QAbstractItemView::SingleSelection);
        QVERIFY(rss->verticalHeader()->isHidden());
    }

    void fixedSizes_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QSize>("iconSize");  // invalid: not checked
        // A default QSize is -1 by -1 and counts as invalid. fixedSizes() takes that to mean
        // "don't check", which lets one table serve widgets without an icon and buttons without a
        // fixed size.
        const QSize none;
        for (const char* n : {"pushButtonAddServer", "pushButtonModifyServer", "pushButtonDeleteServer"})
            QTest::newRow(n) << n << QSize(40, 40) << QSize(40, 40);
        // For these buttons the icon is as large as the button, 30 by 30, so a change to one size
        // needs the same change to the other. The narrow timed pause button in the next row is 16
        // wide and has a 16 by 16 icon.
        for (const char* n :
             {"pushButtonPausePlay", "pushButtonDeleteNzbFinished", "pushButtonDeleteSelNzb",
              "pushButtonMoveTopNzb", "pushButtonMoveUpNzb", "pushButtonMoveDownNzb",
              "pushButtonMoveNzbBottom", "pushButtonOpenDestinationFolder", "pushButtonStreaming"})
            QTest::newRow(n) << n << QSize(30, 30) << QSize(30, 30);
        QTest::newRow("timed pause") << "pushButtonDifferedPause" << QSize(16, 30) << QSize(16, 16);
        QTest::newRow("slider") << "verticalSliderBandwidth" << QSize(30, 82) << none;
        QTest::newRow("limit") << "lineEditManualLimitBandwidth" << QSize(100, 20) << none;
        QTest::newRow("size min") << "lineEditSearchSizeMin" << QSize(100, 20) << none;
        QTest::newRow("size max") << "lineEditSearchSizeMax" << QSize(100, 20) << none;
        QTest::newRow("hide params") << "pushButtonSearchHideShowSearchParams" << QSize(30, 30) << none;
        QTest::newRow("download") << "pushButtonSearchDownloadNzb" << QSize(30, 30) << QSize(25, 25);
        QTest::newRow("download to") << "pushButtonSearchDownloadNzbDestination" << QSize(16, 30) << none;
        QTest::newRow("progress") << "progressBarWebDownload" << QSize(150, 20) << none;
        QTest::newRow("loupe") << "label" << QSize(20, 20) << none;
        for (const char* n :
             {"pushButtonRssSearch", "pushButtonRssPreviousResults", "pushButtonRssNextResults"})
            QTest::newRow(n) << n << QSize(32, 24) << none;
        // The last two rows leave the size open and compare only the icon size.
        QTest::newRow("back") << "pushButtonWebBack" << QSize() << QSize(20, 20);
        QTest::newRow("engine") << "pushButtonGoNzbEngine" << QSize() << QSize(20, 20);
    }
    void fixedSizes()
    {
        QFETCH(QString, name);
        QFETCH(QSize, size);
        QFETCH(QSize, iconSize);
        QWidget* w = get<QWidget>(name);
        QVERIFY(w);
        // A fixed size means that minimum and maximum are the same. Both are compared, since
        // either alone would still let a layout stretch or squeeze the widget.
        if (size.isValid()) {
            QCOMPARE(w->minimumSize(), size);
            QCOMPARE(w->maximumSize(), size);
        }
        if (iconSize.isValid()) {
            // iconSize() belongs to the button base class, so a row that gives an icon size must
            // name a button. The icon must also be there: an icon size is reported even for a
            // button that has none.
            auto* button = qobject_cast<QAbstractButton*>(w);
            QVERIFY(button);
            QCOMPARE(button->iconSize(), iconSize);
            QVERIFY(!button->icon().isNull());
        }
    }

    // The frames form two halves: frame_2 holds frame_3 and frame_4, and frame holds frame_5 and
    // frame_6. A rename or a move on the form fails here, before the window's constructor looks
    // for the same names.
    void pageTree()
    {
        // What the constructor's splitters re-arrange: the frames and layouts it names.
        QCOMPARE(get<QFrame>("frame_3")->parent(), get<QFrame>("frame_2"));
        QCOMPARE(get<QFrame>("frame_4")->parent(), get<QFrame>("frame_2"));
        QCOMPARE(get<QFrame>("frame_5")->parent(), get<QFrame>("frame"));
        QCOMPARE(get<QFrame>("frame_6")->parent(), get<QFrame>("frame"));
        QCOMPARE(get<QFrame>("frame_2")->minimumWidth(), 350);
        // indexOf() gives -1 for a widget that isn't in the layout, so the comparison checks
        // membership and order together. frame_2 comes first, to the left of frame under the usual
        // direction.
        QCOMPARE(get<QHBoxLayout>("horizontalLayout")->indexOf(get<QFrame>("frame_2")), 0);
        QCOMPARE(get<QHBoxLayout>("horizontalLayout")->indexOf(get<QFrame>("frame")), 1);
        QCOMPARE(get<QVBoxLayout>("verticalLayout_6")->indexOf(get<QFrame>("frame_3")), 0);
        QCOMPARE(get<QVBoxLayout>("verticalLayout_4")->indexOf(get<QFrame>("frame_6")), 1);
        // The download list goes into gridLayout_4's first cell: only a spacer until then.
        QLayoutItem* cell = get<QGridLayout>("gridLayout_4")->itemAtPosition(0, 0);
        // Both halves are needed: the cell must be occupied, and by a spacer rather than a widget.
        // spacerItem() gives null for any other kind of layout item.
        QVERIFY(cell && cell->spacerItem());
        QVERIFY(get<QVBoxLayout>("verticalLayout_2"));
        QCOMPARE(get<QGroupBox>("groupBox")->minimumSize(), QSize(308, 40));
        QCOMPARE(get<QGroupBox>("groupBox_4")->minimumSize(), QSize(120, 50));
        // Wide enough for the results labels and choices in this platform's fonts.
        QCOMPARE(get<QGroupBox>("groupBox_5")->maximumSize(), QSize(360, 130));
        // One exclusive group: the three radio buttons share their parent.
        QCOMPARE(get<QRadioButton>("radioButtonDecodingPriorityLow")->parent(), get<QGroupBox>("groupBox_4"));
        // Radio buttons exclude each other only among those with the same parent, unless a button
        // group says otherwise. A button moved out of groupBox_4 could stay checked beside the
        // others.
        QCOMPARE(get<QRadioButton>("radioButtonDecodingPriorityHigh")->parent(),
                 get<QGroupBox>("groupBox_4"));
    }

    // Builds its rows from the form files themselves, so an image newly used on one of these forms
    // is tested without a change here. A new form has to be added to the list by hand.
    void everyFormImageLoads_data()
    {
        QTest::addColumn<QString>("path");
        const QStringList forms = {"src/mainwindow/MainWindow.ui",
                                   "src/postprocess/ui/DialogManualRepairExtract.ui",
                                   "src/postprocess/ui/DialogStreamingChoice.ui",
                                   "src/downloads/ui/DialogDestinationFolders.ui",
                                   "src/downloads/ui/DialogDestinationFoldersAddModify.ui",
                                   "src/downloads/ui/DialogDownloadNzb.ui",
                                   "src/dialogs/ui/DialogScheduler.ui",
                                   "src/dialogs/ui/DialogSchedulerAddEdit.ui",
                                   "src/dialogs/ui/DialogShutdown.ui",
                                   "src/dialogs/ui/DialogAbout.ui",
                                   "src/dialogs/ui/DialogWhatsNew.ui",
                                   "src/dialogs/ui/DialogChangeLog.ui",
                                   "src/dialogs/ui/DialogSettings.ui"};
        // The same image can occur several times in one form and again in others. The set gives it
        // one row, and its path can then serve as the row's tag.
        QSet<QString> seen;
        // A path ends at a quote, an angle bracket, a closing parenthesis or white space. That
        // finds it both as the content of an XML element and inside a style sheet: from
        // "url(:/images/rssbg.png)" the match is ":/images/rssbg.png".
        const QRegularExpression image(QStringLiteral(":/images/[^<>\"')\\s]+"));
        for (const QString& form : forms) {
            QFile file(sourceDir() + QLatin1Char('/') + form);
            // Fails with the full path if a form can't be read, which also happens when the source
            // folder isn't set in the environment.
            QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
            auto it = image.globalMatch(QString::fromUtf8(file.readAll()));
            while (it.hasNext()) {
                const QString path = it.next().captured();
                if (!seen.contains(path)) {
                    seen.insert(path);
                    QTest::newRow(qPrintable(path)) << path;
                }
            }
        }
        // A few well-known names, so an emptied form cannot pass unnoticed.
        QVERIFY(seen.contains(":/images/BinSeach.ico"));
        QVERIFY(seen.contains(":/images/nzbclub.jpg"));
        QVERIFY(seen.contains(":/images/rssbg.png"));
        QVERIFY(seen.contains(":/images/winrar.png"));
        // Counts distinct paths, so repeated use of a few images can't reach the number.
        QVERIFY(seen.size() > 60);
    }
    void everyFormImageLoads()
    {
        QFETCH(QString, path);
        // A reader is used here because it can say why an image failed; a null pixmap gives no
        // reason. Its error text is added to the path in the message below.
        QImageReader reader(path);
        const QImage image = reader.read();
        QVERIFY2(!image.isNull(), qPrintable(path + ": " + reader.errorString()));
        QVERIFY(image.width() >= 16 && image.height() >= 16);
        // Loading as an icon goes through Qt's icon code and not only the image reader, and the
        // form uses many of these paths as icons. The pixmap is asked for at 16 by 16, the least
        // size accepted just above.
        QVERIFY(!QIcon(path).pixmap(16, 16).isNull());
    }

    // Goes through the resource folder instead of the forms, so images that no form mentions are
    // loaded as well. The iterator stays at the top level and doesn't enter subfolders.
    void everyResourceLoads()
    {
        // The images only code names (the post-processing row's icon, the preview's).
        QDirIterator it(QStringLiteral(":/images"));
        int count = 0;
        while (it.hasNext()) {
            const QString path = it.next();
            QVERIFY2(!QPixmap(path).isNull(), qPrintable(path));
            ++count;
        }
        // With the resources not registered the loop would run zero times and find no fault. The
        // count makes that a failure.
        QVERIFY(count > 60);
        QVERIFY(!QPixmap(":/images/download_wait.png").isNull());
    }

    // The search page's choices, shown at the form's size and at the
    // window's least width: every label, box and button there whole, inside
    // the page or inside the options row, which scrolls when the page is
    // narrower than its boxes; the result choices seen without scrolling.
    void searchResultLabelsShownWhole()
    {
        QTabWidget* tabs = get<QTabWidget>("tabWidget");
        QWidget* page = get<QWidget>("tabSearch");
        auto* options = get<QScrollArea>("scrollAreaSearchOptions");
        // The page has to be the current tab of a window on screen, because layouts give widgets
        // their real sizes only then. For this reason the test waits for the window to be exposed
        // before it measures anything.
        tabs->setCurrentWidget(page);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // The two widths are the form's own and the window's minimum, at the same height. The
        // narrow one is where the options row may have to scroll.
        for (const QSize& size : {QSize(1029, 603), QSize(800, 603)}) {
            window->resize(size);
            // Lets the pending resize and layout events run, as the widths read below would
            // otherwise be those of the size before. The next check makes sure the window really
            // took the width asked for and wasn't held wider by its contents.
            QCoreApplication::processEvents();
            QCOMPARE(window->width(), size.width());
            for (QLabel* label : get<QGroupBox>("groupBox_5")->findChildren<QLabel*>()) {
                // The size hint of a label is the room its whole text needs, so a smaller width
                // means cut text. The message gives text, window width, actual width and needed
                // width.
                QVERIFY2(label->width() >= label->sizeHint().width(),
                         qPrintable(QString("%1 at %2: %3 of %4")
                                            .arg(label->text())
                                            .arg(size.width())
                                            .arg(label->width())
                                            .arg(label->sizeHint().width())));
            }
            const QWidget* results = get<QGroupBox>("groupBox_5");
            // The point at x = width lies just past the right edge of the box. Mapped into the
            // viewport it tells where the box ends in the part that can be seen, so a value above
            // the viewport's width means the user would have to scroll to see it all.
            QVERIFY(results->mapTo(options->viewport(), QPoint(results->width(), 0)).x() <=
                    options->viewport()->width());
            // The scroll area itself must fit in the page; otherwise its contents could pass the
            // check above and still be cut off at the window's edge.
            QVERIFY(options->mapTo(page, QPoint(options->width(), 0)).x() <= page->width());
            for (QWidget* widget : get<QWidget>("widgetSearchParams")->findChildren<QWidget*>()) {
                // isVisibleTo() asks whether the widget would show if the page did, which leaves
                // out anything hidden on its own. Of the rest only buttons, labels, combo boxes
                // and group boxes are measured, so containers and the inner parts of other
                // controls are passed over.
                if (!widget->isVisibleTo(page) ||
                    !(qobject_cast<QAbstractButton*>(widget) || qobject_cast<QLabel*>(widget) ||
                      qobject_cast<QComboBox*>(widget) || qobject_cast<QGroupBox*>(widget)))
                    continue;
                // A widget in the scroll area is measured against the full scrolled contents,
                // since it may lie beyond the visible part. A widget outside it can't be scrolled
                // to and has to end within the page.
                QWidget* within = options->widget()->isAncestorOf(widget) ? options->widget() : page;
                const int right = widget->mapTo(within, QPoint(widget->width(), 0)).x();
                // The minimum size hint is used here, not the preferred one as for the labels
                // above: a control may be narrower than it would like, but not so narrow that its
                // content no longer fits.
                QVERIFY2(widget->width() >= widget->minimumSizeHint().width() && right <= within->width(),
                         qPrintable(QString("%1 at %2: %3 of %4, ends at %5 of %6")
                                            .arg(widget->objectName())
                                            .arg(size.width())
                                            .arg(widget->width())
                                            .arg(widget->minimumSizeHint().width())
                                            .arg(right)
                                            .arg(within->width())));
            }
        }
        // Hides the window and returns to the first tab, the state the form started with. The size
        // stays at the last one tried, 800 by 603.
        window->hide();
        tabs->setCurrentIndex(0);
    }
};

// Creates the application object before the test object, so the form is also destroyed while the
// application still exists, as widgets require. The include below is needed because the classes
// with Q_OBJECT are defined in this source file and not in a header.
QTEST_MAIN(TestMainWindowForm)
#include "tst_mainwindowform.moc"
