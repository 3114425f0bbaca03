#pragma once

#include <QObject>
#include <QSqlDatabase>
#include <QSqlError>
#include <QString>

// The handle of the RSS database. Every thread that works on the store gets
// its own connection to the same file (SQLite connections must not be shared
// across threads), opened on first use with a busy time-out so that the GUI,
// the command thread and the insertion thread wait for each other's writes
// instead of failing with "database is locked".
class DatabaseManager : public QObject
{
    Q_OBJECT
public:
    explicit DatabaseManager(QObject* parent = nullptr);
    ~DatabaseManager() override;

    // The folder the database file lives in (the data folder); set once at
    // start-up by the store, and by the tests.
    static void setDataFolder(const QString& folder);
    static QString dataFolder();

    // How long a statement waits for another thread's lock.
    static constexpr int kBusyTimeoutMs = 30000;

    static QString databasePath(const QString& fileName);
    bool openDatabase(const QString& fileName);
    // Closes every connection of this process to the file and removes it.
    bool deleteDatabase(const QString& fileName);
    QSqlError lastError() const;
    // The connection this object was opened on (tests run their own checks).
    QSqlDatabase database() const { return db; }

    // Drops the calling thread's connection; a worker calls it before its
    // run ends (the thread object may run again in another system thread).
    static void releaseThreadConnection();
    // Drops every connection (tests that switch data folders).
    static void releaseAllConnections();

protected:
    QSqlDatabase db;

private:
    // Why the file was refused after it opened (not a database, damaged).
    QSqlError refusal;
};
