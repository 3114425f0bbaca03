#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

class NzbFiles;

// The queue records: one file "Nzb_<id>" per queued NZB in the queue folder,
// holding the NZB's stream image followed by its MD5 digest, with a backup
// copy "Nzb_<id>.rec" that stands in for a damaged record at the next start.
class NzbConfiguration : public QObject
{
    Q_OBJECT

public:
    // The program's store; tests make their own.
    static NzbConfiguration* getInstance();

    explicit NzbConfiguration(QObject* parent = nullptr);
    ~NzbConfiguration() override;

    // Reads every record of the queue folder into queuedNzbs (ascending by
    // id). Returns how many NZBs were loaded, or -1 when files were left in
    // the folder unloaded (getUnloadedFiles): the folder is then not ours to
    // empty.
    int loadNzbs();
    bool addNzb(NzbFiles* nzb);
    bool saveNzb(NzbFiles* nzb);
    void removeNzb(NzbFiles* nzb);
    bool saveAllNzbs();

    int getNbLoadedNzbs() const { return loadedCount; }
    // Names of the queue folder's files the last load could not read or did
    // not recognise; they are kept as they are.
    QStringList getUnloadedFiles() const { return unloadedFiles; }
    QList<NzbFiles*>& getQueuedNzbs() { return queuedNzbs; }

    // The queue folder; by default the data folder's, tests may set one.
    QString getNzbFolder() const;
    void setNzbFolder(const QString& folder) { nzbFolderOverride = folder; }
    QString recordPath(int id) const;

    QString getLastError() const { return lastError; }

    // The record bytes of an NZB: its stream image and the image's MD5.
    static QByteArray encodeRecord(const NzbFiles& nzb);
    // A new NzbFiles read from record bytes, or null when the digest fails.
    static NzbFiles* decodeRecord(const QByteArray& record);

    QList<NzbFiles*> queuedNzbs;  // not owned

private:
    NzbFiles* loadRecord(const QString& path);
    void leaveUnloaded(const QString& name, const char* why);
    void insertById(NzbFiles* nzb);
    bool idTaken(int id) const;
    int freeId() const;
    void deleteRecord(int id);
    int slotOf(const NzbFiles* nzb, int except = -1) const;

    QString nzbFolderOverride;
    QString lastError;
    int loadedCount = 0;
    QStringList unloadedFiles;
    // Ids whose record on disk this store loaded or wrote, with the NZB the
    // record holds (compared, never followed): the only records it may
    // replace or delete. Anything else in the folder is left alone.
    QHash<int, NzbFiles*> recordOf;
};
