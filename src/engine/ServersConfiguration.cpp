/*
 * Keeps the list of servers in memory and moves it to and from disk: each server as an enciphered
 * record of fixed size, with its byte count and its pinned certificate in separate files named
 * after the same id. Loading reads the files on the calling thread. Saving builds the bytes there
 * too, then hands them to one RecordWriter, whose errors are collected afterwards and logged.
 * Errors outside the history folder also raise failedServerWrites, which a caller reads before a
 * save and compares after it. Locked servers stay in the list, but their files are neither written
 * nor removed.
 */
#include "engine/ServersConfiguration.h"

#include "QsLog/QsLog.h"
#include "app/AesCbc.h"
#include "app/AppConfiguration.h"
#include "app/UtilsFilesFolders.h"
#include "engine/NntpServer.h"
#include "engine/RecordFile.h"
#include "engine/RecordWriter.h"

#include <QDataStream>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstring>

ServersConfiguration* ServersConfiguration::getInstance()
{
    // Built on the first call and destroyed at process exit, so the destructor below runs after
    // main has returned.
    static ServersConfiguration configuration;
    return &configuration;
}

namespace {

const char kRecordPrefix[] = "Server_";

using AesCbc::wipe;

// The stream version is fixed so that the layout does not follow the Qt version the program is
// built with; decodeRecord sets the same one. The result is the image in the clear, so both
// callers wipe it when done.
QByteArray serverImage(const NntpServer& server)
{
    QByteArray image;
    QDataStream out(&image, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_4_8);
    out << server;
    return image;
}

}  // namespace

ServersConfiguration::ServersConfiguration(QObject* parent) : QObject(parent) {}

ServersConfiguration::~ServersConfiguration()
{
    // The writer goes first, while the object is still whole: tasks given to it by the background
    // saves capture this and raise failedServerWrites.
    histoWrites.reset();
    qDeleteAll(servers);
    servers.clear();
}

QString ServersConfiguration::getServersFolder() const
{
    if (!serversFolderOverride.isEmpty())
        return serversFolderOverride;
    return AppConfiguration::getInstance()->getServersFolder();
}

QString ServersConfiguration::getHistoFolder() const
{
    return getServersFolder() + QDir::separator() + QStringLiteral("Histo");
}

QString ServersConfiguration::getPinsFolder() const
{
    return getServersFolder() + QDir::separator() + QStringLiteral("Pins");
}

QByteArray ServersConfiguration::recordKey() const
{
    return AppConfiguration::getInstance()->getServerRecordKey();
}

QByteArray ServersConfiguration::recordIv() const
{
    return AppConfiguration::getInstance()->getServerRecordIv();
}

// Puts the image at the start of a zero-filled 4096-byte block, enciphers that block and leaves
// the last 32 bytes of the record zero. A 900-byte image is thus followed by 3196 zero bytes
// before enciphering. A success has RecordSize bytes, so an empty result is enough to tell a
// failure; error may be null.
QByteArray ServersConfiguration::encodeRecord(const NntpServer& server, const QByteArray& key,
                                              const QByteArray& iv, QString* error)
{
    // AES-256 needs a 32-byte key and CBC a 16-byte vector. Testing them first means no image in
    // the clear is made for a call that cannot succeed.
    if (key.size() != 32 || iv.size() != 16) {
        if (error)
            *error = QStringLiteral("The server record key or vector has a wrong length");
        return QByteArray();
    }
    QByteArray image = serverImage(server);
    if (image.size() > ImageSize) {
        // Cutting the image would lose fields; the old record stays instead.
        if (error)
            *error = QStringLiteral("The server %1 does not fit in a record (%2 bytes, at most %3)")
                             .arg(server.nickname)
                             .arg(image.size())
                             .arg(ImageSize);
        wipe(image);
        return QByteArray();
    }
    QByteArray plain(ImageSize, '\0');
    std::memcpy(plain.data(), image.constData(), static_cast<size_t>(image.size()));
    wipe(image);

    QByteArray record(RecordSize, '\0');
    const bool ok = AesCbc::encrypt(key, iv, plain.constData(), ImageSize, record.data());
    // Wiped before the result is looked at, so the failure path leaves no clear image behind
    // either.
    wipe(plain);
    if (!ok) {
        if (error)
            *error = QStringLiteral("The server record could not be enciphered");
        return QByteArray();
    }
    return record;
}

// Reads straight into the caller's object. When this returns false, server may already hold fields
// taken from garbage, so the caller has to discard it, as loadServers does.
bool ServersConfiguration::decodeRecord(const QByteArray& record, const QByteArray& key, const QByteArray& iv,
                                        NntpServer* server)
{
    if (!server || record.size() != RecordSize || key.size() != 32 || iv.size() != 16)
        return false;
    // As long as the record, though only the first 4096 bytes are deciphered into it; the last 32
    // stay zero.
    QByteArray plain(RecordSize, '\0');
    const bool ok = AesCbc::decrypt(key, iv, record.constData(), ImageSize, plain.data());
    bool valid = false;
    if (ok) {
        QDataStream in(plain);
        in.setVersion(QDataStream::Qt_4_8);
        in >> *server;
        // Deciphered with another key or cut short, the image reads as
        // garbage: no such server is shown, nor ever written back.
        valid = in.status() == QDataStream::Ok && hasValidFields(*server);
    }
    wipe(plain);
    return valid;
}

bool ServersConfiguration::hasValidFields(const NntpServer& server)
{
    // Id 0 stands for no server: addServer returns it for a null source and numbers real servers
    // from 1.
    if (server.id < 1 || server.serverPort < 1 || server.serverPort > 65535)
        return false;
    // Each connection is a thread started with the server.
    if (server.serverNbConnections > MaxConnections)
        return false;
    return isValidHost(server.serverAddress);
}

bool ServersConfiguration::isValidHost(const QString& host)
{
    // An imported server may come without a host; garbage holds control bytes.
    if (host.size() > 255)
        return false;
    // Only control characters are refused. Spaces and non-ASCII letters pass: the test tells text
    // from garbage and does not check that the host exists.
    for (const QChar c : host)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    return true;
}

// Streams the whole server to measure it, since the length of its text fields varies. The bound is
// the one encodeRecord uses: 4096 bytes fit, 4097 do not. No key is needed, so a server can be
// tested before it is added.
bool ServersConfiguration::fitsInRecord(const NntpServer& server)
{
    QByteArray image = serverImage(server);
    const bool fits = image.size() <= ImageSize;
    wipe(image);
    return fits;
}

// sizeof counts the closing zero of the prefix, so one less is its length, 7. "Server_12" passes;
// "Server_" alone and "Server_12.bak" do not.
bool ServersConfiguration::isRecordName(const QString& name)
{
    if (!name.startsWith(QLatin1String(kRecordPrefix)) || name.size() == int(sizeof(kRecordPrefix)) - 1)
        return false;
    for (int i = int(sizeof(kRecordPrefix)) - 1; i < name.size(); ++i)
        if (!name.at(i).isDigit())
            return false;
    return true;
}

// Only notes the name for getUnloadedFiles and logs the reason. Because the file stays in place,
// addServer later steps over the id in its name.
void ServersConfiguration::leaveUnloaded(const QString& name, const char* why)
{
    unloadedFiles.append(name);
    QLOG_WARN() << qPrintable(QStringLiteral("Server record %1 not loaded (%2); left as it is in %3")
                                      .arg(name, QLatin1String(why), getServersFolder()));
}

bool ServersConfiguration::readHisto(const QByteArray& bytes, NntpServer* server)
{
    // The 17 bytes are 8 of count, 4 of date, 4 of time and 1 for the kind of time, as stream
    // version 4.8 writes them. A wrong size returns here with the server's count and date
    // untouched.
    if (bytes.size() != HistoSize)
        return false;
    QDataStream in(bytes);
    in.setVersion(QDataStream::Qt_4_8);
    NntpServerHistoNbBytes& histo = server->histoNbBytes;
    in >> histo;
    if (in.status() == QDataStream::Ok && !histo.sinceDate.isValid()) {
        // A wall time the local clock skips (the zone or its rules changed
        // since) still starts the count: taken as the moment it stood for
        // before the jump.
        QDataStream raw(bytes);
        raw.setVersion(QDataStream::Qt_4_8);
        qint64 count = 0;
        QDate date;
        QTime time;
        raw >> count >> date >> time;
        if (date.isValid() && time.isValid()) {
            // The offset at the same wall time a day earlier, on the near side of the jump. If
            // 02:30 was skipped when clocks went from UTC+1 to UTC+2, this gives 3600 seconds;
            // 02:30 at that offset is 01:30 UTC, which is 03:30 on the local clock.
            const int before = QDateTime(date.addDays(-1), time).offsetFromUtc();
            histo.sinceDate = QDateTime(date, time, Qt::OffsetFromUTC, before).toLocalTime();
        }
    }
    if (in.status() == QDataStream::Ok && histo.sinceDate.isValid())
        return true;
    // The stream may have put garbage in either field before the check failed, so both are set
    // again.
    histo.nbBytes = 0;
    histo.sinceDate = QDateTime::currentDateTime();
    return false;
}

// Moves the file away before a save can replace it. Whether or not the move succeeds, this only
// warns, and loadServers goes on to add the server.
void ServersConfiguration::setHistoAside(const QString& path, const NntpServer& server)
{
    const QString aside = UtilsFilesFolders::keepDamagedAside(path);
    if (!aside.isEmpty())
        QLOG_WARN() << qPrintable(
                QStringLiteral("The byte count of server \"%1\" (%2) could not be read; it was "
                               "kept as %3 and the count starts again from 0")
                        .arg(server.nickname, path, aside));
    else
        QLOG_WARN() << qPrintable(QStringLiteral("The byte count of server \"%1\" (%2) could not be read nor "
                                                 "moved aside; the count starts again from 0")
                                          .arg(server.nickname, path));
}

void ServersConfiguration::setPinAside(const QString& path, const NntpServer& server)
{
    const QString aside = UtilsFilesFolders::keepDamagedAside(path);
    if (!aside.isEmpty())
        QLOG_WARN() << qPrintable(
                QStringLiteral("The certificate trusted for server \"%1\" (%2) could not be read; it was "
                               "kept as %3 and no certificate is trusted for it")
                        .arg(server.nickname, path, aside));
    else
        QLOG_WARN() << qPrintable(
                QStringLiteral("The certificate trusted for server \"%1\" (%2) could not be "
                               "read nor moved aside; no certificate is trusted for it")
                        .arg(server.nickname, path));
}

// Adds to the list instead of replacing it. Each file passes the size, read, decipher and field
// checks, then the rule for duplicate ids, and only then gets its history and pin. Each server
// allocated here ends up either in the list, which owns it, or deleted.
void ServersConfiguration::loadServers()
{
    // A write still on its way would land over what is read now.
    if (histoWrites)
        histoWrites->flush();
    const QDir dir(getServersFolder());
    if (!dir.exists())
        return;
    const QByteArray key = recordKey();
    const QByteArray iv = recordIv();
    const QDir histoDir(getHistoFolder());
    const bool haveHisto = histoDir.exists();
    const QDir pinsDir(getPinsFolder());

    unloadedFiles.clear();
    // Servers below this index were in the list before the call. They win over a file with the
    // same id, so loading again does not replace objects that other code may point to.
    const int loadedFrom = servers.size();
    const QFileInfoList entries = dir.entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& info : entries) {
        // A file under a record's name that does not read is the user's
        // server all the same: kept, and named to the user.
        const bool recordName = isRecordName(info.fileName());
        // The name matters only for the warning. A file of exactly 4128 bytes is tried whatever it
        // is called, so a renamed record still loads, while other files of other sizes are passed
        // over in silence.
        if (info.size() != RecordSize) {
            if (recordName)
                leaveUnloaded(info.fileName(), "its size is not that of a server record");
            continue;
        }
        QByteArray bytes;
        // The size is tested again because the file may have changed since the folder was listed.
        if (!RecordFile::read(info.absoluteFilePath(), &bytes) || bytes.size() != RecordSize) {
            leaveUnloaded(info.fileName(), "unreadable");
            continue;
        }
        auto* server = new NntpServer();
        if (!decodeRecord(bytes, key, iv, server)) {
            delete server;
            leaveUnloaded(info.fileName(), "damaged, or enciphered with another key");
            continue;
        }
        if (NntpServer* earlier = findLast(server->id)) {
            // A second file for one id (a copy left by hand): saving both
            // would write one over the other. The file named after the id is
            // the one every save writes, so it wins over a copy sorted first;
            // otherwise the first in name order does.
            if (servers.indexOf(earlier) < loadedFrom ||
                info.fileName() != QLatin1String(kRecordPrefix) + QString::number(server->id)) {
                delete server;
                continue;
            }
            // For example, "Copy of Server_3" sorts before "Server_3" and is loaded first; when
            // "Server_3" comes, it takes the copy's place.
            servers.removeOne(earlier);
            delete earlier;
        }
        if (haveHisto) {
            QByteArray histo;
            // Named after the id inside the record, not after the record file, so a renamed record
            // still finds its history. The pin below is looked up in the same way.
            const QString path =
                    histoDir.filePath(QLatin1String(kRecordPrefix) + QString::number(server->id));
            if (RecordFile::read(path, &histo) && readHisto(histo, server)) {
                // Both counters start level with the stored total, so right after loading neither
                // is ahead of the history.
                server->bytesAtLastSave = server->histoNbBytes.nbBytes;
                server->bytesDownloaded = server->histoNbBytes.nbBytes;
            } else if (QFileInfo::exists(path) || QFileInfo(path).isSymLink()) {
                // The next save would write a count from 0 over it.
                setHistoAside(path, *server);
            }
        }
        QByteArray pin;
        const QString pinPath = pinsDir.filePath(QLatin1String(kRecordPrefix) + QString::number(server->id));
        if (RecordFile::read(pinPath, &pin)) {
            // Reads back what queueServerWrites stores: 64 hex digits give the 32 bytes of the
            // digest. Trimming allows for a line end after them.
            pin = QByteArray::fromHex(pin.trimmed());
            // Anything but a whole SHA-256 trusts nothing.
            if (pin.size() == 32)
                server->pinnedCertificate = pin;
            else
                setPinAside(pinPath, *server);
        } else if (QFileInfo::exists(pinPath) || QFileInfo(pinPath).isSymLink()) {
            setPinAside(pinPath, *server);
        }
        servers.append(server);
    }
    // The files came in name order, where "Server_10" precedes "Server_2"; by id, 2 comes first
    // again.
    std::stable_sort(servers.begin(), servers.end(),
                     [](const NntpServer* a, const NntpServer* b) { return a->id < b->id; });
}

bool ServersConfiguration::saveServers(const WaitRunner& runWait)
{
    const bool queued = queueServerWrites();
    // A refusal while queueing never shows up among the writer's errors, so it is counted here;
    // noteWriteErrors counts the writes that fail. What was queued before the refusal is still
    // flushed below.
    if (!queued)
        ++failedServerWrites;
    // runWait may let other code run during the wait, and that code may change lastError. The
    // refusal's message is therefore kept and put back, unless a write error has taken its place.
    const QString known = lastError;
    RecordWriter* writer = histoWriter();
    if (runWait)
        runWait([writer]() { writer->flush(); });
    else
        writer->flush();
    const bool written = noteHistoErrors();
    if (!queued && written)
        lastError = known;
    return queued && written;
}

bool ServersConfiguration::saveServersInBackground()
{
    if (!queueServerWrites()) {
        ++failedServerWrites;
        return false;
    }
    // Failures are logged as they come; nothing waits for them here.
    RecordWriter* writer = histoWriter();
    // Worked out here so that the task does not read serversFolderOverride from the writer's
    // thread while this thread may change it.
    const QString histoFolder = getHistoFolder();
    writer->perform([this, writer, histoFolder]() { noteWriteErrors(writer->takeErrors(), histoFolder); });
    return true;
}

void ServersConfiguration::afterServerWrites(quint64 since, std::function<void(bool saved)> done)
{
    afterServerWritesWithError(since, [done](bool saved, const QString&) { done(saved); });
}

// The caller reads serverWriteFailures() before its save and passes it as since: if it was 4 and a
// record fails, the count is 5 and saved is false. The count decides, not the errors taken here,
// because an earlier task may already have taken and counted them. A refused save also gives false
// with no error text.
void ServersConfiguration::afterServerWritesWithError(quint64 since,
                                                      std::function<void(bool, const QString&)> done)
{
    RecordWriter* writer = histoWriter();
    const QString histoFolder = getHistoFolder();
    writer->perform([this, writer, histoFolder, since, done]() {
        const QList<QPair<QString, QString>> errors = writer->takeErrors();
        noteWriteErrors(errors, histoFolder);
        QString error;
        for (const auto& e : errors) {
            if (!e.first.startsWith(histoFolder + QDir::separator())) {
                error = e.second;
                break;
            }
        }
        done(failedServerWrites.load() == since, error);
    });
}

// Called on the writer's thread as well as by noteHistoErrors, so it touches only the log and the
// atomic count, not lastError. The count goes up once per batch, however many records failed in
// it.
void ServersConfiguration::noteWriteErrors(const QList<QPair<QString, QString>>& errors,
                                           const QString& histoFolder)
{
    bool serverFailed = false;
    for (const auto& error : errors) {
        // The call stands left of the || so that it runs for each error. The other way round, the
        // first server failure would keep the later ones out of the log.
        serverFailed = logWriteError(error.first, error.second, histoFolder) || serverFailed;
    }
    if (serverFailed)
        ++failedServerWrites;
}

bool ServersConfiguration::waitForWrites(int timeoutMs)
{
    if (!histoWrites)
        return true;
    // After a timeout the writer is kept, and its errors are left for a later call to collect.
    if (!histoWrites->flush(timeoutMs)) {
        lastError = QStringLiteral("The server records were not written within %1 ms").arg(timeoutMs);
        return false;
    }
    return noteHistoErrors();
}

bool ServersConfiguration::logWriteError(const QString& path, const QString& error,
                                         const QString& histoFolder)
{
    // The separator keeps a neighbour such as "Histo2" from passing for the history folder.
    if (path.startsWith(histoFolder + QDir::separator())) {
        QLOG_ERROR() << "Server byte history not written:" << error;
        return false;
    }
    QLOG_ERROR() << "Could not save the servers:" << error;
    return true;
}

// Queues the records, then the pins. All bytes are made on the calling thread, so the writer's
// thread has no need to read the server objects, which may change or be deleted meanwhile.
bool ServersConfiguration::queueServerWrites()
{
    lastError.clear();
    const QString folder = getServersFolder();
    if (!QDir().mkpath(folder)) {
        lastError = QStringLiteral("Cannot create the folder %1").arg(folder);
        return false;
    }
    const QByteArray key = recordKey();
    const QByteArray iv = recordIv();
    RecordWriter* writer = histoWriter();
    // A server that cannot be encoded turns the result false without ending the loop. With several
    // of them, lastError holds the message of the last.
    bool allOk = true;
    for (const NntpServer* server : qAsConst(servers)) {
        if (server->isLocked)
            continue;
        QString error;
        const QByteArray record = encodeRecord(*server, key, iv, &error);
        if (record.isEmpty()) {
            // This server keeps its previous record; the others are still written.
            lastError = error;
            allOk = false;
            continue;
        }
        writer->replace(folder + QDir::separator() + QLatin1String(kRecordPrefix) +
                                QString::number(server->id),
                        record, QString(), {});
    }

    const QDir pins(getPinsFolder());
    for (const NntpServer* server : qAsConst(servers)) {
        if (server->isLocked)
            continue;
        const QString path = pins.filePath(QLatin1String(kRecordPrefix) + QString::number(server->id));
        if (server->pinnedCertificate.isEmpty()) {
            // A pin the user dropped must not linger and be trusted again.
            writer->remove(QStringList{path});
            continue;
        }
        // Made only when there is a pin to store, so servers without one cause no empty folder. If
        // it fails, the records queued above are still written.
        if (!QDir().mkpath(pins.path())) {
            lastError = QStringLiteral("Cannot create the folder %1").arg(pins.path());
            return false;
        }
        writer->replace(path, server->pinnedCertificate.toHex(), QString(), {});
    }
    return allOk;
}

// Copies the settings into a new server that the list owns; source stays the caller's, but its
// nickname is changed to the one chosen here. The byte history is not copied. Nothing reaches the
// disk until a save.
quint32 ServersConfiguration::addServer(NntpServer* source)
{
    if (!source)
        return 0;
    quint32 newId = 1;
    // One above the highest id, so gaps are not filled: ids 1, 2 and 7 give 8. If a file for 8 is
    // still on disk, the loop further down moves on to 9.
    for (const NntpServer* s : qAsConst(servers))
        newId = std::max(newId, s->id + 1);
    // Never hand out an id whose files are still there (a record that did
    // not load, a history left behind): the new server would take them over.
    const QDir dir(getServersFolder());
    const QDir histoDir(getHistoFolder());
    const QDir pinsDir(getPinsFolder());
    while (QFileInfo::exists(dir.filePath(QLatin1String(kRecordPrefix) + QString::number(newId))) ||
           QFileInfo::exists(histoDir.filePath(QLatin1String(kRecordPrefix) + QString::number(newId))) ||
           QFileInfo::exists(pinsDir.filePath(QLatin1String(kRecordPrefix) + QString::number(newId))))
        ++newId;

    auto* server = new NntpServer();
    server->isActive = source->isActive;
    server->login = source->login;
    server->serverNbConnections = source->serverNbConnections;

    const QString base = source->nickname.trimmed();
    QString candidate = base;
    // The number is added to the base, not to the last try: with "News" and "News1" taken, the
    // result is "News2". Case is ignored, so "news" clashes with "News" too.
    for (int n = 1;; ++n) {
        bool clash = false;
        for (const NntpServer* s : qAsConst(servers)) {
            if (QString::compare(s->nickname, candidate, Qt::CaseInsensitive) == 0) {
                clash = true;
                break;
            }
        }
        if (!clash)
            break;
        candidate = base + QString::number(n);
    }
    source->nickname = candidate;
    server->nickname = candidate;

    server->password = source->password;
    server->serverPort = source->serverPort;
    server->serverAddress = source->serverAddress;
    server->isSsl = source->isSsl;
    server->id = newId;
    server->isSupportServer = source->isSupportServer;
    server->color = source->color;
    server->isLocked = source->isLocked;
    server->pinnedCertificate = source->pinnedCertificate;
    servers.append(server);
    return newId;
}

void ServersConfiguration::removeServer(int id)
{
    for (int i = 0; i < servers.size(); ++i) {
        NntpServer* server = servers.at(i);
        if (server->id != static_cast<quint32>(id))
            continue;
        // Read before the delete, since the flag is still needed to decide about the files.
        const bool locked = server->isLocked;
        servers.removeAt(i);
        delete server;
        if (!locked) {
            const QString name = QLatin1String(kRecordPrefix) + QString::number(static_cast<quint32>(id));
            const QStringList files{getServersFolder() + QDir::separator() + name,
                                    histoPath(static_cast<quint32>(id)),
                                    getPinsFolder() + QDir::separator() + name};
            // A write still queued would bring a file back: the removal goes
            // after it.
            if (histoWrites && !histoWrites->idle()) {
                histoWrites->remove(files);
            } else {
                for (const QString& file : files)
                    QFile::remove(file);
            }
        }
        return;
    }
}

QString ServersConfiguration::histoPath(quint32 id) const
{
    return getHistoFolder() + QDir::separator() + QLatin1String(kRecordPrefix) + QString::number(id);
}

// Must use the stream version readHisto uses, or the bytes would not match the size and layout it
// expects. The inner block ends the stream before the bytes are returned.
QByteArray ServersConfiguration::histoBytes(const NntpServer& server)
{
    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out.setVersion(QDataStream::Qt_4_8);
        out << server.histoNbBytes;
    }
    return bytes;
}

// Made on first use, so a program that only loads has no writer. The next call also makes a fresh
// one after saveAllServersHisto has let a stuck one go.
RecordWriter* ServersConfiguration::histoWriter()
{
    if (!histoWrites)
        histoWrites = std::make_unique<RecordWriter>();
    return histoWrites.get();
}

// Covers the records and pins as well, since they share the writer. It sets lastError, so it
// belongs on the thread that uses this object, unlike noteWriteErrors. With several errors,
// lastError keeps the last.
bool ServersConfiguration::noteHistoErrors()
{
    if (!histoWrites)
        return true;
    const QList<QPair<QString, QString>> errors = histoWrites->takeErrors();
    noteWriteErrors(errors, getHistoFolder());
    if (!errors.isEmpty())
        lastError = errors.last().second;
    return errors.isEmpty();
}

bool ServersConfiguration::saveAllServersHisto(int timeoutMs)
{
    const QString folder = getHistoFolder();
    if (!QDir().mkpath(folder)) {
        lastError = QStringLiteral("Cannot create the folder %1").arg(folder);
        return false;
    }
    RecordWriter* writer = histoWriter();
    for (const NntpServer* server : qAsConst(servers)) {
        if (!server->isLocked)
            writer->replace(histoPath(server->id), histoBytes(*server), QString(), {});
    }
    // Records, pins and removals queued earlier are waited for too, so they share the same time
    // limit.
    if (!writer->flush(timeoutMs)) {
        lastError = QStringLiteral("The byte histories were not written within %1 ms").arg(timeoutMs);
        QLOG_ERROR() << qPrintable(lastError);
        // Its thread may be stuck on the disk: left to the end of the process
        // rather than joined there.
        (void)histoWrites.release();
        return false;
    }
    return noteHistoErrors();
}

void ServersConfiguration::saveServerHisto(int id)
{
    // This method does not wait for its own write, so a failure shows only at a later look. Errors
    // of earlier writes are collected here first.
    noteHistoErrors();
    const QString folder = getHistoFolder();
    if (!QDir().mkpath(folder)) {
        lastError = QStringLiteral("Cannot create the folder %1").arg(folder);
        return;
    }
    NntpServer* server = findLast(static_cast<quint32>(id));
    if (!server || server->isLocked)
        return;
    histoWriter()->replace(histoPath(server->id), histoBytes(*server), QString(), {});
}

// Changes the flags in memory only; no write is queued.
void ServersConfiguration::deactivateAllServers()
{
    for (NntpServer* server : qAsConst(servers))
        server->isActive = false;
}

// Searches from the end, so of two servers with one id the one added last is found. The list keeps
// ownership: the pointer is good only until that server is removed.
NntpServer* ServersConfiguration::findLast(quint32 id) const
{
    for (int i = servers.size() - 1; i >= 0; --i) {
        if (servers.at(i)->id == id)
            return servers.at(i);
    }
    return nullptr;
}
