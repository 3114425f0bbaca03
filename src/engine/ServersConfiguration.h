#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>

class NntpServer;
class RecordWriter;

// The configured servers and their record files: one file "Server_<id>" of
// exactly 4128 bytes per unlocked server in the servers folder (4096 bytes
// of AES-256-CBC over the server image padded with zeros, then 32 zero
// bytes), and the byte histories in its "Histo" folder.
class ServersConfiguration : public QObject
{
    Q_OBJECT

public:
    static const int RecordSize = 4128;
    static const int ImageSize = 4096;
    // A byte history file: a count and a date.
    static const int HistoSize = 17;
    // As many connections as the server dialog offers.
    static const quint32 MaxConnections = 100;

    // The program's store; tests make their own.
    static ServersConfiguration* getInstance();

    explicit ServersConfiguration(QObject* parent = nullptr);
    ~ServersConfiguration() override;

    QList<NntpServer*>& getServers() { return servers; }

    void loadServers();
    // Runs a wait and returns once it has ended: the window hands in one
    // that keeps it painting while the disk syncs.
    using WaitRunner = std::function<void(const std::function<void()>& wait)>;
    // Writes every unlocked server's record and pin, then waits for them
    // (through runWait when given): false (getLastError) when one could not
    // be made or written.
    bool saveServers(const WaitRunner& runWait = WaitRunner());
    // The same writes on the writer's thread, after the writes asked for
    // before, without waiting: the GUI thread never waits on the disk. False
    // only for what is known at once (a folder that cannot be made, an image
    // that does not fit); a failed write is logged when it fails.
    bool saveServersInBackground();
    // Waits for the record and history writes asked for so far; false when
    // timeoutMs passed first or one of them failed (getLastError).
    bool waitForWrites(int timeoutMs);
    // Server saves that failed so far (a record, pin or removal not written,
    // or a save refused before any write); a caller compares it across a save.
    quint64 serverWriteFailures() const { return failedServerWrites.load(); }
    // Runs done on the writer's thread once the writes asked for so far have
    // ended; saved is false when a server save failed after the count was
    // `since`.
    void afterServerWrites(quint64 since, std::function<void(bool saved)> done);
    // The same, with the first server write error met by then (empty when
    // there was none).
    void afterServerWritesWithError(quint64 since,
                                    std::function<void(bool saved, const QString& error)> done);
    quint32 addServer(NntpServer* source);
    void removeServer(int id);
    // Writes every server's byte history after the writes asked for before,
    // and waits for them at most timeoutMs (the close path); false when they
    // did not all finish in time or one of them failed.
    bool saveAllServersHisto(int timeoutMs = 10000);
    // Takes the server's byte history now and has it written on the history
    // writer's thread, after the writes asked for before: the caller (the
    // GUI thread) never waits on the disk.
    void saveServerHisto(int id);
    // Clears every server's active flag (start-up, when servers start stopped).
    void deactivateAllServers();

    // The servers folder; by default the data folder's, tests may set one.
    QString getServersFolder() const;
    void setServersFolder(const QString& folder) { serversFolderOverride = folder; }
    QString getHistoFolder() const;
    // The certificates the user trusts per server ("Server_<id>", the
    // SHA-256 in hex), apart from the records so their layout stays.
    QString getPinsFolder() const;

    // Last failure of saveServers / the history saves, for the caller to show.
    QString getLastError() const { return lastError; }

    // One record file's bytes for a server; empty with error set when the
    // image does not fit or the cipher fails.
    static QByteArray encodeRecord(const NntpServer& server, const QByteArray& key, const QByteArray& iv,
                                   QString* error);
    // Reads a record file's bytes into server; false when the size is wrong
    // or the cipher fails.
    static bool decodeRecord(const QByteArray& record, const QByteArray& key, const QByteArray& iv,
                             NntpServer* server);

    QList<NntpServer*> servers;

    // Record files of the servers folder the last load could not read (a
    // record's name but not its size, a failed read, a garbled or foreign
    // image); they are kept as they are.
    QStringList getUnloadedFiles() const { return unloadedFiles; }
    // Whether a decoded server can be one: id, port, connections and host as
    // a record written by the program holds them.
    static bool hasValidFields(const NntpServer& server);
    // The host rule of hasValidFields: a server from outside that breaks it
    // would be written, then refused at the next start.
    static bool isValidHost(const QString& host);
    // Whether the server's image fits in a record.
    static bool fitsInRecord(const NntpServer& server);
    static bool isRecordName(const QString& name);

    // The last server of the list with that id, or null.
    NntpServer* findLast(quint32 id) const;

private:
    QString histoPath(quint32 id) const;
    static QByteArray histoBytes(const NntpServer& server);
    RecordWriter* histoWriter();
    // Logs the record and history writes that failed since the last look;
    // false when any did.
    bool noteHistoErrors();
    // Asks the writer for every record and pin; false (lastError) for what
    // fails before any write.
    bool queueServerWrites();
    // True for a server record's error, false for a byte history's.
    static bool logWriteError(const QString& path, const QString& error, const QString& histoFolder);
    // Logs taken write errors and counts those of the server records.
    void noteWriteErrors(const QList<QPair<QString, QString>>& errors, const QString& histoFolder);
    void leaveUnloaded(const QString& name, const char* why);
    // False, with the server's count and date left at their start, when
    // bytes are no whole history.
    static bool readHisto(const QByteArray& bytes, NntpServer* server);
    static void setHistoAside(const QString& path, const NntpServer& server);
    // A trusted certificate that does not read is moved out of the way the
    // next save would delete it by.
    static void setPinAside(const QString& path, const NntpServer& server);
    QByteArray recordKey() const;
    QByteArray recordIv() const;

    QString serversFolderOverride;
    QString lastError;
    QStringList unloadedFiles;
    std::atomic<quint64> failedServerWrites{0};
    // Record, pin and history writes and removals, in the order asked for.
    std::unique_ptr<RecordWriter> histoWrites;
};
