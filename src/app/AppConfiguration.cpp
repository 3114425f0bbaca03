#include "app/AppConfiguration.h"

#include <QCoreApplication>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QPointer>
#include <QStandardPaths>
#include <QThread>

#include <functional>

#include <unistd.h>

#include "app/ConfigurationFile.h"
#include "app/OrderedWorker.h"
#include "app/PlayerLookup.h"
#include "app/ScheduleLookup.h"
#include "app/TemporaryFolders.h"
#include "app/UtilsFilesFolders.h"
#include "platform/Autostart.h"
#include "platform/SecretStore.h"

using namespace SettingCodecs;

namespace {

const char kDataFolderName[] = "Gravelwick_Plus";
const char kConfigurationFileName[] = "Gravelwick_Plus.cfg";
// The last file that was read or written whole, beside the file itself.
const char kGoodCopySuffix[] = ".good";

const QFileDevice::Permissions kOwnerOnlyFolder =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

QString sep()
{
    return QString(QDir::separator());
}

}  // namespace

AppConfiguration* AppConfiguration::getInstance()
{
    static AppConfiguration instance;
    return &instance;
}

AppConfiguration::AppConfiguration()
    : QObject(nullptr), saveWrites(std::make_unique<OrderedWorker>()), secretStore(SecretStore::system())
{
    destinationConfiguration.setGuard(&settingsMutex);
    for (int i = 0; i < ColumnCount; ++i)
        columnsShown.append(true);

    const QByteArray programDir = qgetenv("GRAVELWICK_PROGRAM_DIR");
    if (!programDir.isEmpty())
        applicationFolder = QDir::cleanPath(QString::fromLocal8Bit(programDir));
    else if (QCoreApplication::instance())
        applicationFolder = QCoreApplication::applicationDirPath();
    else
        applicationFolder = QDir::currentPath();

    // Next to the program when that place is ours to write (the portable
    // layout); a folder that exists but is not a folder is kept, so the load
    // reports it instead of silently moving elsewhere.
    const QString portable = applicationFolder + sep() + QLatin1String(kDataFolderName);
    const QFileInfo info(portable);
    bool usePortable;
    if (info.exists() || info.isSymLink()) {
        usePortable = !info.isDir() || info.isWritable();
        // The user's data is there (a read-only mount, lost permissions):
        // the start-up says which folder is used instead.
        if (!usePortable)
            unwritableDataFolder = portable;
    } else {
        QDir ancestor(applicationFolder);
        while (!ancestor.exists() && !ancestor.isRoot())
            ancestor.setPath(QFileInfo(ancestor.absolutePath()).absolutePath());
        usePortable = QFileInfo(ancestor.absolutePath()).isWritable();
    }
    if (usePortable) {
        dataFolder = portable;
    } else {
        // The per-user data location, named as the application identity
        // names it once main has set it.
        dataFolder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                     QStringLiteral("/Kovrane/Gravelwick_Plus");
    }

    // After the data folder, which the default folders lie in.
    for (const Setting& s : settings())
        s.codec.reset(*this);
}

AppConfiguration::~AppConfiguration()
{
    // Its writes land before the store goes.
    saveWrites.reset();
}

// ---------------------------------------------------------------- folders

QString AppConfiguration::configurationFileName() const
{
    return QLatin1String(kConfigurationFileName);
}

QString AppConfiguration::getConfigurationFilePath() const
{
    return dataFolder + sep() + configurationFileName();
}

QString AppConfiguration::getLayoutFilePath() const
{
    // Next to the program while the data folder is there too; in the data
    // folder once that had to move (a program folder its user cannot
    // write), where it can be kept.
    const QString portable = applicationFolder + sep() + QLatin1String(kDataFolderName);
    const QString folder = dataFolder == portable ? applicationFolder : dataFolder;
    return folder + sep() + QStringLiteral("Gravelwick.ini");
}

QString AppConfiguration::getNzbFolder() const
{
    return dataFolder + sep() + QStringLiteral("Nzb");
}

QString AppConfiguration::getLogsFolder() const
{
    return dataFolder + sep() + QStringLiteral("Logs");
}

QString AppConfiguration::getServersFolder() const
{
    return dataFolder + sep() + QStringLiteral("Servers");
}

QString AppConfiguration::getHistoNzbFolder() const
{
    return dataFolder + sep() + QStringLiteral("HISTO_NZB");
}

QString AppConfiguration::getPrivateTemporaryBase() const
{
    return TemporaryFolders::privateBase();
}

bool AppConfiguration::ensureDataFolder()
{
    QFileInfo info(dataFolder);
    if (!info.isDir() && !QDir().mkpath(dataFolder)) {
        setLastError(tr("Failed to create directory %1").arg(dataFolder));
        return false;
    }
    // It holds passwords and the server records.
    QFile::setPermissions(dataFolder, kOwnerOnlyFolder);
    return true;
}

void AppConfiguration::setLastError(const QString& text)
{
    QMutexLocker locker(&settingsMutex);
    lastError = text;
}

QString AppConfiguration::getLastError() const
{
    QMutexLocker locker(&settingsMutex);
    return lastError;
}

QString AppConfiguration::getConfigurationErrorDetail() const
{
    QMutexLocker locker(&settingsMutex);
    return configurationErrorDetail;
}

QString AppConfiguration::getSetAsideConfigurationFile() const
{
    QMutexLocker locker(&settingsMutex);
    return setAsideConfigurationFile;
}

bool AppConfiguration::isLoaded() const
{
    QMutexLocker locker(&settingsMutex);
    return loaded;
}

// ---------------------------------------------------------------- load

namespace {

// Puts text in place of the text of <element> in <section> of a saved
// document; the texts a save writes there need no escaping.
void replaceElementText(QByteArray* content, const char* section, const char* element, const QString& text)
{
    const QByteArray sectionStart = '<' + QByteArray(section) + '>';
    const QByteArray sectionEnd = "</" + QByteArray(section) + '>';
    const QByteArray start = '<' + QByteArray(element) + '>';
    const QByteArray end = "</" + QByteArray(element) + '>';
    const int from = content->indexOf(sectionStart);
    const int to = content->indexOf(sectionEnd, from);
    if (from < 0 || to < 0)
        return;
    const int at = content->indexOf(start, from);
    if (at < 0 || at > to)
        return;
    const int textStart = at + start.size();
    const int textEnd = content->indexOf(end, textStart);
    if (textEnd < 0 || textEnd > to)
        return;
    content->replace(textStart, textEnd - textStart, text.toUtf8());
}

}  // namespace

QString AppConfiguration::getGoodCopyPath() const
{
    return getConfigurationFilePath() + QLatin1String(kGoodCopySuffix);
}

void AppConfiguration::keepGoodCopy(const QByteArray& content)
{
    // Atomic like the file itself: a crash while it is written leaves the
    // previous good copy.
    const QString path = getGoodCopyPath();
    QFile current(path);
    if (current.open(QIODevice::ReadOnly)) {
        const QByteArray held = current.readAll();
        const bool same = current.error() == QFileDevice::NoError && held == content;
        current.close();
        if (same)
            return;
    }
    if (!writeConfigurationFile(content, path)) {
        QMutexLocker locker(&settingsMutex);
        loadWarnings << tr("The last good copy of the settings could not be written to %1").arg(path);
    }
}

void AppConfiguration::loadConfiguration()
{
    // A save still on its way would land over what is read now.
    waitForSaves();
    {
        QMutexLocker locker(&settingsMutex);
        fileKnown = true;
        loadNotices.clear();
        loadWarnings.clear();
        restoredFromGoodCopy = false;
        startedFromDefaults = false;
    }
    if (!ensureDataFolder())
        return;

    const QString path = getConfigurationFilePath();

    // Only a missing file is replaced by the first file: one that exists but
    // cannot be read must not be truncated.
    bool firstFile = false;
    if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink()) {
        QByteArray first;
        {
            QMutexLocker locker(&settingsMutex);
            first = buildDocument(Document::First, {});
        }
        if (!writeConfigurationFile(first, path))
            setLastError(tr("Failed to create configuration file %1").arg(path));
        firstFile = true;
    }

    QDomDocument document(QStringLiteral("config"));
    QByteArray content;
    QString detail;
    if (ConfigurationFile::read(path, &document, &content, &detail)) {
        {
            QMutexLocker locker(&settingsMutex);
            configurationUnreadable = false;
        }
        const bool rewritten = applyDocument(document);
        // The first file holds nothing of the user's: an older good copy is
        // worth more than it. A file rewritten without its clear passwords
        // has its good copy already; the text read would put them back.
        if (!firstFile && !rewritten)
            keepGoodCopy(content);
        return;
    }

    setLastError(tr("Failed to open configuration file %1").arg(configurationFileName()));
    QString setAside;
    bool unreadableLeft = false;
    if (QFileInfo(path).isFile()) {
        // Keep the user's file out of the way of the next save, under a
        // name that tells what happened.
        setAside = UtilsFilesFolders::keepDamagedAside(path);
        unreadableLeft = setAside.isEmpty();
    } else if (QFileInfo::exists(path)) {
        unreadableLeft = true;
    }
    {
        QMutexLocker locker(&settingsMutex);
        configurationErrorDetail = detail;
        setAsideConfigurationFile = setAside;
        configurationUnreadable = unreadableLeft;
    }
    const QString damaged = setAside.isEmpty()
                                    ? tr("The settings file %1 could not be read (%2) and could not be "
                                         "moved aside; settings will not be saved over it.")
                                              .arg(path, detail)
                                    : tr("The settings file %1 could not be read (%2); it was kept as %3.")
                                              .arg(path, detail, setAside);

    // The last good copy, when there is one that reads, takes the file's place.
    const QString goodPath = getGoodCopyPath();
    QDomDocument good(QStringLiteral("config"));
    QByteArray goodContent;
    QString goodError;
    if (QFileInfo::exists(goodPath) && ConfigurationFile::read(goodPath, &good, &goodContent, &goodError)) {
        const QString when = QFileInfo(goodPath).lastModified().toString(QLatin1String(kDateTimeFormat));
        // A copy holding clear passwords is saved anew in their place by
        // the reading; its text must not go back over that.
        const bool rewritten = applyDocument(good);
        if (!unreadableLeft && !rewritten && !writeConfigurationFile(goodContent, path)) {
            setLastError(tr("Failed to write configuration file %1").arg(path));
            // The damaged file goes back to its name (its copy aside stays):
            // no file there would read as a first start next time, every
            // setting at its default, and the next save would write them
            // over the good copy.
            if (!setAside.isEmpty())
                ::link(QFile::encodeName(setAside).constData(), QFile::encodeName(path).constData());
        }
        QMutexLocker locker(&settingsMutex);
        restoredFromGoodCopy = true;
        loadNotices << damaged + QLatin1Char(' ') +
                               tr("The settings were restored from their last good copy of %1.").arg(when);
        return;
    }
    if (unreadableLeft) {
        QMutexLocker locker(&settingsMutex);
        loadNotices << damaged;
        return;
    }

    // Nothing of the user's settings is left to read: defaults, said so.
    QByteArray first;
    {
        QMutexLocker locker(&settingsMutex);
        first = buildDocument(Document::First, {});
    }
    QDomDocument defaults(QStringLiteral("config"));
    defaults.setContent(first);
    if (!writeConfigurationFile(first, path))
        setLastError(tr("Failed to create configuration file %1").arg(path));
    applyDocument(defaults);
    QMutexLocker locker(&settingsMutex);
    startedFromDefaults = true;
    loadNotices << damaged + QLatin1Char(' ') +
                           tr("No good copy of the settings was found: every setting is at its default.");
}

bool AppConfiguration::applyDocument(const QDomDocument& document)
{
    bool rewrite;
    {
        QMutexLocker locker(&settingsMutex);
        secretsToRewrite = false;
        readDocumentRoot(document.documentElement());
        for (const Setting& s : settings())
            if (s.codec.resolve)
                s.codec.resolve(*this);
        loaded = true;
        rewrite = secretsToRewrite;
        secretsToRewrite = false;
    }
    // A password found in clear text does not stay so on disk.
    return rewrite && saveConfiguration();
}

QStringList AppConfiguration::getLoadNotices() const
{
    QMutexLocker locker(&settingsMutex);
    return loadNotices;
}

QStringList AppConfiguration::getLoadWarnings() const
{
    QMutexLocker locker(&settingsMutex);
    return loadWarnings;
}

bool AppConfiguration::wasRestoredFromGoodCopy() const
{
    QMutexLocker locker(&settingsMutex);
    return restoredFromGoodCopy;
}

bool AppConfiguration::hasStartedFromDefaults() const
{
    QMutexLocker locker(&settingsMutex);
    return startedFromDefaults;
}

void AppConfiguration::setSecretStore(SecretStore* store)
{
    QMutexLocker locker(&settingsMutex);
    secretStore = store;
}

QString AppConfiguration::secretKey(const char* name) const
{
    // Per data folder: two program folders keep their own passwords.
    return dataFolder + QLatin1Char('/') + QLatin1String(name);
}

// ---------------------------------------------------------------- save

bool AppConfiguration::writeConfigurationFile(const QByteArray& content, const QString& path)
{
    return ConfigurationFile::write(content, path);
}

quint64 AppConfiguration::postSave(const std::shared_ptr<bool>& saved)
{
    // Documents are taken and posted in one order, so the file ends as the
    // last save left the store.
    QMutexLocker saveLocker(&saveMutex);
    const QString path = getConfigurationFilePath();
    if (!ensureDataFolder())
        return 0;
    const QVector<ScheduleEntry> schedule = snapshotSchedule();
    QByteArray content;
    {
        QMutexLocker locker(&settingsMutex);
        // Writing over a file that was never read, or that could not be read
        // nor set aside, would replace the user's settings with defaults.
        if (configurationUnreadable || (!fileKnown && QFileInfo::exists(path))) {
            lastError = tr("Failed to write configuration file %1").arg(path);
            return 0;
        }
        content = buildDocument(Document::Saved, schedule);
    }
    return saveWrites->post([this, content, path, saved]() { writeSaved(content, path, saved.get()); });
}

void AppConfiguration::writeSaved(QByteArray content, const QString& path, bool* saved)
{
    // Passwords go to the keyring here, off the caller's thread and outside
    // the settings lock: the window keeps reading settings meanwhile. Only
    // their elements change; the lists the window edits are not read here.
    for (const Setting& s : settings()) {
        if (!s.codec.sync || !s.codec.sync(*this))
            continue;
        QString text;
        {
            QMutexLocker locker(&settingsMutex);
            text = s.codec.write(*this, false);
        }
        replaceElementText(&content, s.section, s.element, text);
    }
    if (!writeConfigurationFile(content, path)) {
        setLastError(tr("Failed to write configuration file %1").arg(path));
        *saved = false;
        return;
    }
    keepGoodCopy(content);
    QMutexLocker locker(&settingsMutex);
    fileKnown = true;
    *saved = true;
}

bool AppConfiguration::saveConfiguration()
{
    const auto saved = std::make_shared<bool>(false);
    const quint64 ticket = postSave(saved);
    if (ticket == 0)
        return false;
    saveWrites->waitFor(ticket);
    return *saved;
}

void AppConfiguration::saveConfigurationInBackground(QObject* context,
                                                     std::function<void(bool saved, QString error)> done)
{
    const auto saved = std::make_shared<bool>(false);
    const quint64 ticket = postSave(saved);
    if (!done)
        return;
    const QPointer<QObject> receiver(context);
    const auto report = [this, receiver, done, saved]() {
        const bool ok = *saved;
        const QString error = ok ? QString() : getLastError();
        QMetaObject::invokeMethod(
                receiver ? receiver.data() : this,
                [receiver, done, ok, error, hadReceiver = !receiver.isNull()]() {
                    if (hadReceiver && !receiver)
                        return;
                    done(ok, error);
                },
                Qt::QueuedConnection);
    };
    if (ticket == 0)
        report();
    else
        saveWrites->post(report);
}

bool AppConfiguration::waitForSaves(int timeoutMs)
{
    return saveWrites->waitForAll(timeoutMs);
}

QVector<AppConfiguration::ScheduleEntry> AppConfiguration::snapshotSchedule()
{
    // The schedule is only changed in the GUI thread, which may hold the
    // scheduling mutex while it saves; a worker's save copies the blocks
    // under the mutex. The mutex is never held together with settingsMutex.
    const QCoreApplication* app = QCoreApplication::instance();
    const bool guiThread = app && QThread::currentThread() == app->thread();
    QVector<ScheduleEntry> entries;
    if (!guiThread)
        schedulingMutex.lock();
    entries.reserve(schedulingBlocks.size());
    for (const SchedulingBlock* block : qAsConst(schedulingBlocks))
        entries.append({block->hour, block->minutes, block->day, block->action, block->argument});
    if (!guiThread)
        schedulingMutex.unlock();
    return entries;
}

// ---------------------------------------------------------------- housekeeping

void AppConfiguration::cleanTemporaryFolders(int nzbsLoaded)
{
    TemporaryFolders::cleanAtStartup(*this, nzbsLoaded);
}

void AppConfiguration::setRunAtSystemStartup(bool enabled)
{
    const QString program =
            QCoreApplication::instance() ? QCoreApplication::applicationFilePath() : QString();
    // The log-on entry is written (and synced) on the writer thread, in
    // order with the saves: the window's OK does not wait for the disk.
    saveWrites->post([this, enabled, program]() {
        QString error;
        if (!Autostart::setEnabled(enabled, program, &error))
            setLastError(error);
    });
    setAutoRunAtSystemStartup(enabled);
}

QString AppConfiguration::getVlcPath()
{
    return PlayerLookup::playerPath(*this);
}

void AppConfiguration::setVlcPath(const QString& path)
{
    QMutexLocker locker(&settingsMutex);
    vlc = path;
}

QString AppConfiguration::getVlc() const
{
    QMutexLocker locker(&settingsMutex);
    return vlc;
}

// ---------------------------------------------------------------- schedule

ScheduledAction AppConfiguration::getScheduledActionAt(const QDateTime& moment)
{
    return ScheduleLookup(schedulingBlocks, schedulingMutex).actionAt(moment);
}

QList<ScheduledAction> AppConfiguration::getSchedulingBlocksOfDay(int day, const QTime& time)
{
    return ScheduleLookup(schedulingBlocks, schedulingMutex).blocksOfDay(day, time);
}

ScheduledState AppConfiguration::getScheduledStateAt(const QDateTime& moment)
{
    return ScheduleLookup(schedulingBlocks, schedulingMutex).stateAt(moment);
}

// ---------------------------------------------------------------- logs

bool AppConfiguration::initLogs()
{
    const QString folder = getLogsFolder();
    if (!logFiles.init(folder, getLogLevel(), getLogAutoDelete())) {
        setLastError(tr("Failed to create directory %1").arg(folder));
        return false;
    }
    return true;
}

void AppConfiguration::setLogLevel(int level)
{
    {
        QMutexLocker locker(&settingsMutex);
        logLevel = level;
    }
    logFiles.setLevel(getLogsFolder(), level);
}
