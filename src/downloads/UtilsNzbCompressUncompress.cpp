/*
 * Keeps compressed copies of NZB files in a history folder and reads, lists and renames them. A
 * save turns the title into a short file name, compresses the NZB with qCompress, writes it to a
 * temporary file and renames that to the title plus a time stamp; a load reverses this with
 * qUncompress and the parser. The save, list and rename calls without a folder argument take the
 * folder from the settings and pass it to the variants that do the work. The functions are static
 * and share one piece of state, the replaceable clock behind the stamps.
 */
#include "downloads/UtilsNzbCompressUncompress.h"

#include <QDir>
#include <QFile>
#include <QTemporaryFile>
#include <QThread>

#include <algorithm>
#include <vector>

#include "app/AppConfiguration.h"
#include "app/UtilsFilesFolders.h"
#include "engine/NzbFiles.h"
#include "engine/NzbParser.h"
#include "engine/SafeNames.h"

namespace {

// A static inside a function is built at first use, so setClock works whatever order the program's
// other statics are built in. Nothing locks it: set the clock while no other thread makes stamps.
std::function<QDateTime()>& clockFunction()
{
    static std::function<QDateTime()> clock;
    return clock;
}

// Four digits of year, two each for month, day, hour, minute and second, and three of milliseconds
// make 17. kSuffixLength counts on that width, so a changed format must change it too.
QString stamp()
{
    const QDateTime now = clockFunction() ? clockFunction()() : QDateTime::currentDateTime();
    return now.toString(QStringLiteral("yyyyMMddhhmmsszzz"));
}

QString entryPath(const QString& folder, const QString& title)
{
    return folder + QDir::separator() + title + QLatin1Char('.') + stamp() + QStringLiteral(".gwz");
}

// Both the save and the rename give up after ten names. The wait lets the millisecond stamp move
// on, so that the next try gets another name.
const int kNameTries = 10;
const unsigned long kRetryWaitMs = 10;
// Bytes a file name may have on the file systems the history lives on.
const int kNameBytes = 255;

// The title cut until its name, suffix included, fits: a longer one could
// never be made, and no copy would be kept.
QString fittingTitle(const QString& title)
{
    // The suffix is plain ASCII, so its 22 characters are 22 bytes and 255 - 22 = 233 bytes remain
    // for the title.
    return UtilsFilesFolders::cutToNameBytes(title, kNameBytes - UtilsNzbCompressUncompress::kSuffixLength);
}

}  // namespace

UtilsNzbCompressUncompress::UtilsNzbCompressUncompress(QObject* parent) : QObject(parent) {}

void UtilsNzbCompressUncompress::setClock(std::function<QDateTime()> clock)
{
    clockFunction() = std::move(clock);
}

// An empty title stays empty, and its entry is then named by the suffix alone.
QString UtilsNzbCompressUncompress::historyTitle(const QString& title)
{
    QString t = title;
    if (t.isEmpty())
        return t;
    // Text between the first and the last quote wins over the rest: in a "b.nzb" with the quotes
    // at 2 and 8, the 5 characters from 3 give b.nzb. A single quote mark gives equal positions
    // and is not treated as a pair.
    const int firstQuote = t.indexOf(QLatin1Char('"'));
    const int lastQuote = t.lastIndexOf(QLatin1Char('"'));
    if (firstQuote >= 0 && firstQuote < lastQuote)
        t = SafeNames::cleanFileName(t.mid(firstQuote + 1, lastQuote - firstQuote - 1));
    // The part from the last dot on goes, so b.nzb becomes b. The limit of 25 applies only to a
    // title with a dot; one without is held by the byte limit below alone.
    const int lastDot = t.lastIndexOf(QLatin1Char('.'));
    if (lastDot >= 0)
        t = SafeNames::leftWhole(SafeNames::cleanFileName(t.left(lastDot)), 25).trimmed();
    // A title never names a path: no separator or control character stays,
    // whichever of the steps above applied.
    return fittingTitle(SafeNames::cleanFileName(t));
}

bool UtilsNzbCompressUncompress::saveNzbHistory(const QString& nzbPath, const QString& title, QString& error)
{
    // Cleared before the setting is looked at, so a history that is off returns true without an
    // older error text.
    error.clear();
    if (!AppConfiguration::getInstance()->getAutoSaveHistoNzb())
        return true;

    return writeHistoryEntry(AppConfiguration::getInstance()->getHistoNzbFolder(), nzbPath, title, error);
}

// The steps run from reading the source to the final rename, and each failure returns before an
// entry has its final name. The source NZB is only read.
bool UtilsNzbCompressUncompress::writeHistoryEntry(const QString& folder, const QString& nzbPath,
                                                   const QString& title, QString& error)
{
    error.clear();
    if (!QDir().mkpath(folder)) {
        error = tr("Failed to create folder %1").arg(folder);
        return false;
    }

    // Text mode turns CR LF into LF while reading, so the copy holds the same lines but not always
    // the same bytes.
    QFile nzbFile(nzbPath);
    if (!nzbFile.open(QIODevice::ReadOnly | QIODevice::Text)) {
        error = tr("Failed to open NZB file %1").arg(nzbPath);
        return false;
    }
    const QByteArray data = nzbFile.readAll();
    // readAll reports a failure only through error(), and closing may reset it, so it is read
    // before close. Without the check a half-read NZB would be stored as a whole one.
    const bool readFailed = nzbFile.error() != QFileDevice::NoError;
    nzbFile.close();
    if (readFailed) {
        error = tr("Failed to open NZB file %1").arg(nzbPath);
        return false;
    }
    // Level -1 is zlib's default. qCompress puts the uncompressed length in front of the data,
    // which qUncompress expects, so a plain zlib stream would not do here.
    const QByteArray compressed = qCompress(data, -1);

    const QString name = historyTitle(title);
    QString path = entryPath(folder, name);
    int clashes = 0;
    // Ten names are looked at with nine waits between them; the tenth clash ends the save. A clock
    // fixed by setClock yields the same name each time and ends here as well.
    while (QFileInfo::exists(path)) {
        if (++clashes >= kNameTries) {
            error = tr("Failed to find a name for NZB history (%1)").arg(name);
            return false;
        }
        QThread::msleep(kRetryWaitMs);
        path = entryPath(folder, name);
    }
    if (!SafeNames::isInside(folder, path)) {
        error = tr("Failed to open NZB history file in write mode : %1").arg(path);
        return false;
    }

    // Written beside the entry under a name the listing ignores, then renamed
    // without replacing: a crash or a full disk never leaves half an entry.
    QTemporaryFile part(folder + QStringLiteral("/.gwz-part-XXXXXX"));
    if (!part.open()) {
        error = tr("Failed to open NZB history file in write mode : %1").arg(path);
        return false;
    }
    if (part.write(compressed) != compressed.size() || !part.flush()) {
        part.close();  // the temporary file removes itself
        error = tr("Failed to write NZB history file %1: %2").arg(path, part.errorString());
        return false;
    }
    part.close();
    // Closing can fail as well, so the state is looked at once more before the file gets its final
    // name.
    if (part.error() != QFileDevice::NoError) {
        error = tr("Failed to write NZB history file %1: %2").arg(path, part.errorString());
        return false;
    }
    if (!part.rename(path)) {
        error = tr("Failed to open NZB history file in write mode : %1").arg(path);
        return false;
    }
    // After the rename the object stands for the entry itself and would delete it when it goes out
    // of scope. Until here automatic removal stays on, which clears the temporary file on the
    // failure returns above.
    part.setAutoRemove(false);
    return true;
}

// nzb is assigned only after a successful parse, so a caller's pointer keeps its value on false.
bool UtilsNzbCompressUncompress::loadNzbHistory(const QString& path, NzbFiles*& nzb, QString& error)
{
    if (!QDir(AppConfiguration::getInstance()->getHistoNzbFolder()).exists()) {
        error = tr("No NZB History folder found !");
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = tr("Failed to open NZB History file %1").arg(path);
        return false;
    }
    const QByteArray compressed = file.readAll();
    const bool readFailed = file.error() != QFileDevice::NoError;
    file.close();
    if (readFailed) {
        error = tr("Failed to open NZB History file %1").arg(path);
        return false;
    }
    // qUncompress returns an empty array for data it cannot unpack. An entry made from an empty
    // NZB also unpacks to nothing and gets the same error.
    const QByteArray data = qUncompress(compressed);
    if (data.isEmpty()) {
        error = tr("NZB History file %1: data is corrupt").arg(path);
        return false;
    }
    NzbFiles* parsed = NzbParser::parse(data, error);
    if (!parsed)
        return false;
    nzb = parsed;
    return true;
}

QFileInfoList UtilsNzbCompressUncompress::listNzbHistory()
{
    return listHistoryFolder(AppConfiguration::getInstance()->getHistoNzbFolder());
}

QFileInfoList UtilsNzbCompressUncompress::listHistoryFolder(const QString& path)
{
    const QDir folder(path);
    if (!folder.exists())
        return QFileInfoList();
    // Hidden entries are asked for because a name that starts with a dot is hidden on Unix, as the
    // entry of an empty title is.
    const QFileInfoList listed = folder.entryInfoList(
            {QStringLiteral("*.gwz")}, QDir::Files | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Unsorted);
    // Newest first, then by name, as QDir::Time sorts; but each entry's time
    // is read once: QDir's sort made two local times per comparison, a third
    // of a second for 5,000 entries on the GUI thread.
    struct Key
    {
        qint64 modified;
        QString name;
        int index;
    };
    // Only these small keys are moved by the sort; index leads back to the entry in listed. Names
    // in one folder differ, so equal times still give a fixed order.
    std::vector<Key> keys;
    keys.reserve(size_t(listed.size()));
    for (int i = 0; i < listed.size(); ++i)
        keys.push_back({listed.at(i).lastModified().toMSecsSinceEpoch(), listed.at(i).fileName(), i});
    std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
        if (a.modified != b.modified)
            return a.modified > b.modified;
        return a.name.compare(b.name) < 0;
    });
    QFileInfoList sorted;
    sorted.reserve(listed.size());
    for (const Key& key : keys)
        sorted.append(listed.at(key.index));
    return sorted;
}

void UtilsNzbCompressUncompress::renameNzbHistory(const QString& oldTitle, const QString& newTitle)
{
    AppConfiguration* config = AppConfiguration::getInstance();
    if (config->getAutoSaveHistoNzb())
        renameHistoryEntry(config->getHistoNzbFolder(), oldTitle, newTitle);
}

// The entry gets a stamp of the present moment, not its old one. The search goes from the newest
// entry down and stops at the first match.
void UtilsNzbCompressUncompress::renameHistoryEntry(const QString& folder, const QString& oldTitle,
                                                    const QString& newTitle)
{
    if (oldTitle.isEmpty() || newTitle.isEmpty() || !QDir(folder).exists())
        return;
    QString entryName;
    for (const QFileInfo& entry : listHistoryFolder(folder)) {
        // The title part only: every stamp's digits and the extension would
        // match numeric or short titles and rename another NZB's entry.
        const QString name = entry.fileName();
        // Show.20240102030405678.gwz has 26 characters, so 26 - 22 = 4 leaves Show. A name shorter
        // than the suffix was not made here and is compared whole.
        const int titleLength = name.size() - kSuffixLength;
        if ((titleLength >= 0 ? name.left(titleLength) : name).contains(oldTitle, Qt::CaseInsensitive)) {
            entryName = name;
            break;
        }
    }
    if (entryName.isEmpty())
        return;
    const QString name = historyTitle(newTitle);
    const QString from = folder + QDir::separator() + entryName;
    // Each try builds a new stamp, so a name already taken is left behind after the wait. Other
    // failures are tried again the same way, and after the tenth the entry keeps its old name.
    for (int attempt = 0; attempt < kNameTries; ++attempt) {
        if (attempt > 0)
            QThread::msleep(kRetryWaitMs);
        const QString to = entryPath(folder, name);
        // QFile::rename never replaces an existing file.
        if (SafeNames::isInside(folder, to) && QFile::rename(from, to))
            return;
    }
}
