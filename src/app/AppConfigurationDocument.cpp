/*
 * Turns the application's configuration into an XML document and reads it back. Reading starts at
 * readDocumentRoot, which hands each section first to readSettings, driven by the table from
 * settings(), and then to a reader of its own if it holds lists or records. Writing starts at
 * buildDocument, which takes the choice between a save and the first file and passes it down to
 * the section writers. The two directions are tied only by element names, so a name changed in a
 * writer must change in its reader too. Several readers append to their members, so reading twice
 * without clearing them doubles the entries.
 */
#include "app/AppConfiguration.h"

#include <QBuffer>
#include <QDomElement>
#include <QXmlStreamWriter>

#include <algorithm>
#include <functional>

using namespace SettingCodecs;

namespace {

// The index into this array is also the index into columnsShown and columnsPositions, so the order
// here fixes which stored value belongs to which column. The last entry is the one the first file
// leaves out, since writeColumns stops one short there.
const char* const kColumnNames[AppConfiguration::ColumnCount] = {
        "Subject", "Progress", "Size", "FileDate", "Destination", "Messages", "EstimatedDlTime"};

// ---- reading helpers: the value of an element is its first child's value
QString valueOf(const QDomNode& node)
{
    // An element without content has no first child, and the null node then gives an empty string.
    // A missing element gives the same, so callers that must tell the two apart test isNull first.
    return node.firstChild().nodeValue();
}

bool flagOf(const QDomNode& node)
{
    // Only the exact text 1 counts as set: 0, true and an empty element all read as false.
    return valueOf(node) == QLatin1String("1");
}

int intOf(const QDomNode& node)
{
    return numberOf<int>(valueOf(node));
}

quint64 ulonglongOf(const QDomNode& node)
{
    return numberOf<quint64>(valueOf(node));
}

// ---- writing helpers

// Half of a surrogate pair (a script's page title can hold one) cannot be
// encoded: the writer would break off the rest of the file.
QString xmlText(const QString& text)
{
    // Walks a copy one UTF-16 unit at a time. For the units 'a', D83D, DE00, D83D the pair at 1
    // and 2 is stepped over, and the lone half at 3 becomes U+FFFD.
    QString out = text;
    for (int i = 0; i < out.size(); ++i) {
        const QChar c = out.at(i);
        // The bounds test comes before the look at the next unit, so a high half at the very end
        // is not read past but falls to the branch that replaces it.
        if (c.isHighSurrogate() && i + 1 < out.size() && out.at(i + 1).isLowSurrogate())
            ++i;
        else if (c.isSurrogate())
            out[i] = QChar::ReplacementCharacter;
    }
    return out;
}

void writeFlag(QXmlStreamWriter& w, const char* name, bool v)
{
    w.writeTextElement(QLatin1String(name), v ? QStringLiteral("1") : QStringLiteral("0"));
}

void writeText(QXmlStreamWriter& w, const char* name, const QString& v)
{
    w.writeTextElement(QLatin1String(name), xmlText(v));
}

template <typename T>
void writeNumber(QXmlStreamWriter& w, const char* name, T v)
{
    w.writeTextElement(QLatin1String(name), QString::number(v));
}

// An indented document under the root element; body writes the sections.
QByteArray writeDocument(const std::function<void(QXmlStreamWriter&)>& body)
{
    // The writer fills this array through the buffer. The body must close each element it opens,
    // or the writeEndElement after it would close that element instead of the root.
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QXmlStreamWriter w(&buffer);
    w.setAutoFormatting(true);
    w.writeStartDocument();
    w.writeStartElement(QStringLiteral("Gravelwick_Plus"));
    body(w);
    w.writeEndElement();
    w.writeEndDocument();
    return out;
}

// Sections after the list sections, in each document's order. The first file
// has always had its own order; readers match sections by name.
const char* const kSavedSections[] = {"Auto",     "Proxy",    "Folders", "Logs",
                                      "Shutdown", "Language", "Mail",    "DownloadListHideShowCol"};
// Must hold as many entries as kSavedSections: buildDocument picks one of the two with a
// conditional and loops over the result, which compiles only while both arrays have the same type.
const char* const kFirstFileSections[] = {"Auto",  "Folders", "Mail",     "DownloadListHideShowCol",
                                          "Proxy", "Logs",    "Shutdown", "Language"};
// Has to equal the entry in both section lists, because buildDocument compares against it to send
// this section to writeColumns.
const char kColumnsSection[] = "DownloadListHideShowCol";

// The first file has always begun <Auto> with its switches in this order; the
// rest of the section follows the table, as a save does.
const char* const kFirstFileAutoSwitches[] = {"MinimizeApplicationWhenCloseButtonClicked",
                                              "StartPar2UnrarUnsplitWhenAllDownloadsFinished",
                                              "AutoUnrar",
                                              "AutoUnsplit",
                                              "AutoPar2",
                                              "AutoRarPasswordDetect",
                                              "AutoVideoPreview",
                                              "RemoveNzbSuccessfullyDownloaded",
                                              "AutoSmartDownload",
                                              "AutoDownloadNzb",
                                              "AutoSaveHistoNzb",
                                              "AutoKeepPar2Files",
                                              "AutoCreateSubFolderInDestination",
                                              "AutoDetectBandwidthLimit",
                                              "AutoRunAtSystemStartup",
                                              "AutoMinimizeWhenLaunched",
                                              "AutoPromptBeforeExiting",
                                              "AutoNotificationsEnabled",
                                              "AutoSwitchDownloadTabNzbAdded",
                                              "SoundTestInternetConnection",
                                              "SoundDownloadEnds"};

// Gives the sort key for writeSettings. AutoUnrar in Auto gets 2, its index in the list, while an
// unlisted element such as SocketTimeout gets 21, the length of the list. Rows of other sections
// all get 21, so sorting leaves them in table order.
int firstFileRank(const char* section, const char* element)
{
    const int count = int(sizeof(kFirstFileAutoSwitches) / sizeof(kFirstFileAutoSwitches[0]));
    if (qstrcmp(section, "Auto") != 0)
        return count;
    for (int i = 0; i < count; ++i)
        if (qstrcmp(element, kFirstFileAutoSwitches[i]) == 0)
            return i;
    return count;
}

}  // namespace

void AppConfiguration::readDocumentRoot(const QDomElement& root)
{
    // Sections may come in any order and may repeat. Text and comments between them are skipped,
    // and a section with an unknown name is ignored without a warning.
    for (QDomNode node = root.firstChild(); !node.isNull(); node = node.nextSibling()) {
        if (!node.isElement())
            continue;
        const QDomElement e = node.toElement();
        // Runs for every section and not just as a fallback, since one section can have both kinds
        // of content: Scheduling keeps its switch in the table and its blocks in a list. Where the
        // table has no row for the section, nothing happens.
        readSettings(e);
        const QString name = e.nodeName();
        if (name == QLatin1String("Web"))
            readWeb(e);
        else if (name == QLatin1String("Destinations"))
            readDestinations(e);
        else if (name == QLatin1String("WatchedFolder"))
            readWatchedFolder(e);
        else if (name == QLatin1String("Scheduling"))
            readSchedulingBlocks(e);
        else if (name == QLatin1String("SearchIntellisense"))
            readSearchIntellisense(e);
        else if (name == QLatin1String(kColumnsSection))
            readColumns(e);
    }
}

// The table's settings of this section: each element is found by name, the
// first of that name counts, and a missing one keeps its member as it was.
void AppConfiguration::readSettings(const QDomElement& section)
{
    const QString name = section.nodeName();
    // Goes by the order of the table, not of the file, so a codec can rely on members set by
    // earlier rows wherever the elements stand in the document.
    for (const Setting& s : settings()) {
        if (name != QLatin1String(s.section))
            continue;
        const QDomNode n = section.namedItem(QLatin1String(s.element));
        // A missing element ends the test before the codec is called, so its member is not
        // touched. Only an element that is present and refused by its codec goes on to the reset
        // and the warning.
        if (n.isNull() || s.codec.read(*this, valueOf(n)))
            continue;
        // One line per key; the value itself may be a secret.
        s.codec.reset(*this);
        loadWarnings << tr("Setting %1/%2 in %3 could not be read or is out of range; its default is used")
                                .arg(QLatin1String(s.section), QLatin1String(s.element),
                                     configurationFileName());
    }
}

// ---- sections of lists and records

void AppConfiguration::readWeb(const QDomElement& e)
{
    WebConfiguration& web = webConfiguration;
    // Each Restore_Tab element adds one entry, so their order in the file becomes the order of the
    // tabs. Children that match no branch are passed over.
    for (QDomNode n = e.firstChild(); !n.isNull(); n = n.nextSibling()) {
        const QString name = n.nodeName();
        if (name == QLatin1String("HomePage"))
            web.setHomePage(valueOf(n));
        else if (name == QLatin1String("HomePageLaunch"))
            web.setHomePageLaunch(flagOf(n));
        else if (name == QLatin1String("PluginsEnabled"))
            web.setPluginsEnabled(flagOf(n));
        else if (name == QLatin1String("JavaEnabled"))
            web.setJavaEnabled(flagOf(n));
        else if (name == QLatin1String("JavascriptEnabled"))
            web.setJavascriptEnabled(flagOf(n));
        else if (name == QLatin1String("Web_Restore_Tabs_Enabled"))
            web.setWebRestoreTabsEnabled(flagOf(n));
        else if (name == QLatin1String("Restore_Tab"))
            web.getRestoreTabs().append(valueOf(n));
        else if (name == QLatin1String("Favourite") && n.childNodes().count() == 2) {
            // The count of two says nothing about the names: two Fav_Name elements would pass it
            // and leave favUrl null, hence the second test.
            const QDomNode favName = n.namedItem(QStringLiteral("Fav_Name"));
            const QDomNode favUrl = n.namedItem(QStringLiteral("Fav_Url"));
            if (!favName.isNull() && !favUrl.isNull())
                web.getFavourites().insert(valueOf(favName), valueOf(favUrl));
        }
    }
}

void AppConfiguration::readDestinations(const QDomElement& e)
{
    for (QDomNode n = e.firstChild(); !n.isNull(); n = n.nextSibling()) {
        // The count includes comments, so an entry with anything beside its label and path is
        // skipped as a whole.
        if (n.nodeName() != QLatin1String("Destination") || n.childNodes().count() != 2)
            continue;
        const QDomNode label = n.namedItem(QStringLiteral("Label"));
        const QDomNode path = n.namedItem(QStringLiteral("Path"));
        if (!label.isNull() && !path.isNull())
            destinationConfiguration.destinations.insert(valueOf(label), valueOf(path));
    }
}

void AppConfiguration::readWatchedFolder(const QDomElement& e)
{
    // Runs once for each WatchedFolder element, as a save writes one per folder, and adds at most
    // one pair to the lists. An empty Folder element is present and therefore still adds an entry.
    const QDomNode folder = e.namedItem(QStringLiteral("Folder"));
    const QDomNode destination = e.namedItem(QStringLiteral("Destination"));
    const QDomNode enable = e.namedItem(QStringLiteral("Enable"));
    if (!folder.isNull()) {
        // Both lists grow together so entry i of one belongs to entry i of the other.
        watchedFolders.append(valueOf(folder));
        watchedFoldersDestinations.append(destination.isNull() ? QString() : valueOf(destination));
    }
    // There is one switch for all folders although each element repeats it, so the last element
    // that has one decides: 1 followed by 0 ends as off.
    if (!enable.isNull())
        watchedFoldersEnabled = flagOf(enable);
}

// The blocks of <Scheduling>; its switch is in the settings table.
void AppConfiguration::readSchedulingBlocks(const QDomElement& e)
{
    for (QDomNode n = e.firstChild(); !n.isNull(); n = n.nextSibling()) {
        // A save writes exactly five children per block. Any other count is skipped here, before a
        // block is allocated.
        if (n.nodeName() != QLatin1String("SchedulingBlock") || n.childNodes().count() != 5)
            continue;
        // This function owns the block until it is appended to schedulingBlocks; each way out
        // before that has to delete it. A field whose element is absent keeps its initial value.
        auto* block = new SchedulingBlock();
        const QDomNode hour = n.namedItem(QStringLiteral("Hour"));
        const QDomNode minutes = n.namedItem(QStringLiteral("Minutes"));
        const QDomNode day = n.namedItem(QStringLiteral("Day"));
        const QDomNode action = n.namedItem(QStringLiteral("Action"));
        const QDomNode argument = n.namedItem(QStringLiteral("Argument"));
        if (!hour.isNull())
            block->hour = intOf(hour);
        if (!minutes.isNull())
            block->minutes = intOf(minutes);
        if (!day.isNull()) {
            const int d = intOf(day);
            // A bad day widens the entry instead of dropping it: 6 is kept, 7 becomes EveryDay.
            block->day = (d >= 0 && d <= 6) ? d : SchedulingBlock::EveryDay;
        }
        if (!action.isNull()) {
            const int a = intOf(action);
            // Likewise 4 is kept, while 0 or 5 becomes Pause.
            block->action = (a >= 1 && a <= 4) ? a : int(SchedulingBlock::Pause);
        }
        if (!argument.isNull())
            block->argument = ulonglongOf(argument);
        // No clock reaches such a time: the entry would never fire and the
        // editor could not show it.
        if (block->hour < 0 || block->hour > 23 || block->minutes < 0 || block->minutes > 59) {
            // 23:59 passes and 24:00 ends here. The message reads the hour and minute from the
            // block, so it has to come before the delete.
            loadWarnings << tr("A schedule entry in %1 at hour %2, minute %3 is out of range and was dropped")
                                    .arg(configurationFileName())
                                    .arg(block->hour)
                                    .arg(block->minutes);
            delete block;
            continue;
        }
        schedulingBlocks.append(block);
    }
}

void AppConfiguration::readSearchIntellisense(const QDomElement& e)
{
    for (QDomNode n = e.firstChild(); !n.isNull(); n = n.nextSibling())
        if (n.nodeName() == QLatin1String("Search"))
            searchIntellisense.append(valueOf(n));
}

void AppConfiguration::readColumns(const QDomElement& e)
{
    for (int i = 0; i < ColumnCount; ++i) {
        // Each column has two elements: for index 2, Size tells whether it is shown and Size_POS
        // where it stands. Each is optional, and an absent one leaves its array entry alone.
        const QDomNode shown = e.namedItem(QLatin1String(kColumnNames[i]));
        if (!shown.isNull())
            columnsShown[i] = flagOf(shown);
        const QDomNode pos = e.namedItem(QLatin1String(kColumnNames[i]) + QStringLiteral("_POS"));
        if (!pos.isNull())
            columnsPositions[i] = intOf(pos);
    }
}

// ---- writing the documents

// A save writes what the store holds; the first file holds the settings and
// empty list sections, with one empty watched folder.
QByteArray AppConfiguration::buildDocument(Document document, const QVector<ScheduleEntry>& schedule)
{
    // The lambda runs before writeDocument returns, so capturing by reference is fine. The
    // schedule entries come from the parameter and not from schedulingBlocks, so the caller
    // decides which state of the schedule is written.
    return writeDocument([&](QXmlStreamWriter& w) {
        writeWeb(w, document);
        writeDestinations(w, document);
        writeWatchedFolders(w, document);
        writeScheduling(w, document, schedule);
        writeSearchIntellisense(w, document);
        const auto& sections = document == Document::First ? kFirstFileSections : kSavedSections;
        for (const char* section : sections) {
            // The columns have no rows in the settings table and writeColumns opens the element
            // itself, so this section must leave the loop before writeStartElement.
            if (qstrcmp(section, kColumnsSection) == 0) {
                writeColumns(w, document);
                continue;
            }
            w.writeStartElement(QLatin1String(section));
            writeSettings(w, QLatin1String(section), document);
            w.writeEndElement();
        }
    });
}

// The table's settings of one section, as elements of the section being written.
void AppConfiguration::writeSettings(QXmlStreamWriter& w, const QString& section, Document document) const
{
    // Holds pointers into the static table, so sorting them for the first file does not disturb
    // the table's own order.
    std::vector<const Setting*> rows;
    for (const Setting& s : settings())
        if (section == QLatin1String(s.section))
            rows.push_back(&s);
    const bool firstFile = document == Document::First;
    if (firstFile) {
        // The sort must be stable: all unlisted rows share one rank, and an unstable sort could
        // shuffle them out of table order.
        std::stable_sort(rows.begin(), rows.end(), [](const Setting* a, const Setting* b) {
            return firstFileRank(a->section, a->element) < firstFileRank(b->section, b->element);
        });
    }
    // The codec is told about the first file as well, since what it writes may differ: the
    // password codec gives an empty text there.
    for (const Setting* s : rows)
        w.writeTextElement(QLatin1String(s->element), xmlText(s->codec.write(*this, firstFile)));
}

void AppConfiguration::writeWeb(QXmlStreamWriter& w, Document document) const
{
    const WebConfiguration& web = webConfiguration;
    w.writeStartElement(QStringLiteral("Web"));
    writeText(w, "HomePage", web.getHomePage());
    if (document == Document::Saved) {
        writeFlag(w, "HomePageLaunch", web.getHomePageLaunch());
        const QHash<QString, QString>& favourites = web.getFavourites();
        // A QHash returns its keys in no fixed order. Sorting them makes two saves of the same
        // favourites produce the same text.
        QStringList names = favourites.keys();
        names.sort();
        for (const QString& name : qAsConst(names)) {
            w.writeStartElement(QStringLiteral("Favourite"));
            writeText(w, "Fav_Name", name);
            writeText(w, "Fav_Url", favourites.value(name));
            w.writeEndElement();
        }
        for (const QString& tab : web.getRestoreTabs())
            writeText(w, "Restore_Tab", tab);
    }
    writeFlag(w, "PluginsEnabled", web.getPluginsEnabled());
    writeFlag(w, "JavaEnabled", web.getJavaEnabled());
    writeFlag(w, "JavascriptEnabled", web.getJavascriptEnabled());
    writeFlag(w, "Web_Restore_Tabs_Enabled", web.getWebRestoreTabsEnabled());
    w.writeEndElement();
}

void AppConfiguration::writeDestinations(QXmlStreamWriter& w, Document document) const
{
    w.writeStartElement(QStringLiteral("Destinations"));
    if (document == Document::Saved) {
        // Sorted so that the order in the file depends only on the labels.
        QStringList labels = destinationConfiguration.destinations.keys();
        labels.sort();
        for (const QString& label : qAsConst(labels)) {
            w.writeStartElement(QStringLiteral("Destination"));
            writeText(w, "Label", label);
            writeText(w, "Path", destinationConfiguration.destinations.value(label));
            w.writeEndElement();
        }
    }
    w.writeEndElement();
}

// One root-level element per folder, each with the one switch; none when
// there is no folder. The first file holds one empty folder, switched off.
void AppConfiguration::writeWatchedFolders(QXmlStreamWriter& w, Document document) const
{
    const bool firstFile = document == Document::First;
    const int count = firstFile ? 1 : watchedFolders.size();
    for (int i = 0; i < count; ++i) {
        w.writeStartElement(QStringLiteral("WatchedFolder"));
        writeText(w, "Folder", firstFile ? QString() : watchedFolders.at(i));
        // Using value instead of at gives an empty destination if this list is shorter than
        // watchedFolders.
        writeText(w, "Destination", firstFile ? QString() : watchedFoldersDestinations.value(i));
        writeFlag(w, "Enable", !firstFile && watchedFoldersEnabled);
        w.writeEndElement();
    }
}

void AppConfiguration::writeScheduling(QXmlStreamWriter& w, Document document,
                                       const QVector<ScheduleEntry>& schedule) const
{
    w.writeStartElement(QStringLiteral("Scheduling"));
    // Scheduling is in neither section list, so its table row has to be written here or the switch
    // would be lost on a save.
    writeSettings(w, QStringLiteral("Scheduling"), document);
    if (document == Document::Saved) {
        for (const ScheduleEntry& block : schedule) {
            w.writeStartElement(QStringLiteral("SchedulingBlock"));
            // These five names and their number must match readSchedulingBlocks: a sixth element
            // would make it skip every saved block.
            writeNumber(w, "Hour", block.hour);
            writeNumber(w, "Minutes", block.minutes);
            writeNumber(w, "Day", block.day);
            writeNumber(w, "Action", block.action);
            writeNumber(w, "Argument", block.argument);
            w.writeEndElement();
        }
    }
    w.writeEndElement();
}

void AppConfiguration::writeSearchIntellisense(QXmlStreamWriter& w, Document document) const
{
    w.writeStartElement(QStringLiteral("SearchIntellisense"));
    if (document == Document::Saved) {
        for (const QString& search : searchIntellisense)
            writeText(w, "Search", search);
    }
    w.writeEndElement();
}

// A save writes all seven columns, so the estimated-time column keeps its
// state across restarts like the others; the first file leaves it out.
void AppConfiguration::writeColumns(QXmlStreamWriter& w, Document document) const
{
    const int count = document == Document::First ? ColumnCount - 1 : ColumnCount;
    w.writeStartElement(QLatin1String(kColumnsSection));
    // An index beyond the end of columnsShown counts as a visible column.
    for (int i = 0; i < count; ++i)
        writeFlag(w, kColumnNames[i], columnsShown.value(i, true));
    for (int i = 0; i < count; ++i)
        w.writeTextElement(QLatin1String(kColumnNames[i]) + QStringLiteral("_POS"),
                           QString::number(columnsPositions[i]));
    w.writeEndElement();
}
