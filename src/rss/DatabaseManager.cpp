#include "rss/DatabaseManager.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>
#include <QSqlQuery>
#include <QThread>

namespace {

QMutex& namesMutex()
{
    static QMutex mutex;
    return mutex;
}

QString& folderValue()
{
    static QString folder;
    return folder;
}

QSet<QString>& openedNames()
{
    static QSet<QString> names;
    return names;
}

QString threadConnectionName()
{
    return QStringLiteral("gw_rss_%1").arg(reinterpret_cast<quintptr>(QThread::currentThread()), 0, 16);
}

}  // namespace

DatabaseManager::DatabaseManager(QObject* parent) : QObject(parent) {}

DatabaseManager::~DatabaseManager() = default;

void DatabaseManager::setDataFolder(const QString& folder)
{
    QMutexLocker locker(&namesMutex());
    folderValue() = folder;
}

QString DatabaseManager::dataFolder()
{
    QMutexLocker locker(&namesMutex());
    return folderValue();
}

QString DatabaseManager::databasePath(const QString& fileName)
{
    if (fileName.isEmpty())
        return QString();
    return QDir::toNativeSeparators(dataFolder() + QDir::separator() + fileName);
}

bool DatabaseManager::openDatabase(const QString& fileName)
{
    if (fileName.isEmpty())
        return false;
    const QString path = databasePath(fileName);
    const QString name = threadConnectionName();
    if (QSqlDatabase::contains(name)) {
        db = QSqlDatabase::database(name, false);
        if (db.databaseName() != path) {
            db.close();
            db.setDatabaseName(path);
        }
    } else {
        db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(kBusyTimeoutMs));
        QMutexLocker locker(&namesMutex());
        openedNames().insert(name);
    }
    if (db.isOpen())
        return true;
    refusal = QSqlError();
    if (!db.open())
        return false;
    // Readers do not block the writer, nor the writer the readers: pages are
    // read while a feed is stored.
    QSqlQuery pragma(db);
    pragma.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
    // SQLite opens any file; its first read tells one it cannot read (not a
    // database, a damaged one, or one in a folder it may not write, where
    // the journal cannot be kept). Such a file is refused and left as it is.
    if (!pragma.exec(QStringLiteral("select count(*) from sqlite_master"))) {
        refusal = pragma.lastError();
        pragma.finish();
        db.close();
        return false;
    }
    pragma.finish();
    // Pages are read through a mapping instead of a copy per read: each
    // stored item looks its feed's items up in the index.
    pragma.exec(QStringLiteral("PRAGMA mmap_size=268435456"));
    pragma.exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
    return true;
}

bool DatabaseManager::deleteDatabase(const QString& fileName)
{
    if (db.isValid())
        db.close();
    db = QSqlDatabase();
    if (fileName.isEmpty())
        return false;
    releaseAllConnections();
    const QString path = databasePath(fileName);
    QFile::remove(path + QStringLiteral("-wal"));
    QFile::remove(path + QStringLiteral("-shm"));
    return QFile::remove(path);
}

QSqlError DatabaseManager::lastError() const
{
    return refusal.isValid() ? refusal : db.lastError();
}

void DatabaseManager::releaseThreadConnection()
{
    const QString name = threadConnectionName();
    {
        QMutexLocker locker(&namesMutex());
        if (!openedNames().remove(name))
            return;
    }
    {
        QSqlDatabase connection = QSqlDatabase::database(name, false);
        connection.close();
    }
    QSqlDatabase::removeDatabase(name);
}

void DatabaseManager::releaseAllConnections()
{
    QSet<QString> names;
    {
        QMutexLocker locker(&namesMutex());
        names = openedNames();
    }
    // Only this thread's connection can be closed from here safely; the
    // others are closed when their threads release them. Close what is
    // ours, and mark every other connection for a reopen on the new path.
    const QString own = threadConnectionName();
    if (names.contains(own)) {
        {
            QSqlDatabase connection = QSqlDatabase::database(own, false);
            connection.close();
        }
        QSqlDatabase::removeDatabase(own);
        QMutexLocker locker(&namesMutex());
        openedNames().remove(own);
    }
}
