#ifndef NZBCONFIGURATION_H
#define NZBCONFIGURATION_H

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

class NzbFiles;

// The queue records: one file "Nzb_<id>" per queued NZB in the queue folder,
// holding the NZB's stream image followed by its MD5 digest, with a backup
// copy "Nzb_<id>.rec" that stands in for a damaged record at the next start.
class NzbConfiguration : public QObject
{
    Q_OBJECT

public:
    explicit NzbConfiguration(QObject* parent = nullptr);
    ~NzbConfiguration() override;

    // Reads every record of the queue folder into queuedNzbs (ascending by
    // id) and returns how many NZBs were loaded.
    int loadNzbs();
    bool addNzb(NzbFiles* nzb);
    bool saveNzb(NzbFiles* nzb);
    void removeNzb(NzbFiles* nzb);
    bool saveAllNzbs();

    int getNbLoadedNzbs() const { return loadedCount; }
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

    QList<NzbFiles*> queuedNzbs;   // not owned

private:
    NzbFiles* loadRecord(const QString& path);
    void insertById(NzbFiles* nzb);

    QString nzbFolderOverride;
    QString lastError;
    int loadedCount = 0;
};

#endif // NZBCONFIGURATION_H
