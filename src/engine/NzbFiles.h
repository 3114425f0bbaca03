#pragma once

#include <QByteArray>
#include <QFileInfo>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

#include "engine/NzbOutputClaims.h"

#include <atomic>
#include <memory>

class NzbFile;
class QDataStream;
class QTreeWidgetItem;

// One NZB of the download list: its posted files in download order, the
// per-NZB options and state, and three byte counters under its own mutex.
// Owns its files (and through them their articles).
class NzbFiles : public QObject
{
    Q_OBJECT

public:
    explicit NzbFiles(QObject* parent = nullptr);
    ~NzbFiles() override;

    QString getDestinationFolder() const { return destinationFolder; }
    bool isFinished() const { return finished; }
    void setFinished(bool value) { finished = value; }
    bool hasDecodedFile() const;
    // Every file not removed downloaded and decoded without a problem.
    bool allFilesClean() const;
    // The problems of its files not removed, each after its file's name.
    QStringList getProblems() const;

    qint64 getNbFiles() const { return files.size(); }
    NzbFile* getFile(quint64 index) const;
    QList<NzbFile*> getFiles() const { return files; }
    QList<NzbFile*> getFilesList() const { return files; }
    QList<NzbFile*> getFilesByPausedState(bool pausedState) const;

    void addFile(NzbFile* file);
    void removeFile(NzbFile* file);
    // Appends a fresh, undownloaded copy of the file (nothing for null).
    void addFileCopy(NzbFile* file);
    // Deletes every file whose articles are those of an earlier file (the
    // same numbers, message ids and sizes, in the same order): an NZB that
    // lists one posted file twice would otherwise download it twice, under
    // two names. Files that differ in any article stay. Returns the subjects
    // of the files deleted, in list order.
    QStringList dropRepeatedFiles();

    void moveTop(const QList<QTreeWidgetItem*>& rows);
    void moveUp(const QList<QTreeWidgetItem*>& rows);
    void moveDown(const QList<QTreeWidgetItem*>& rows);
    void moveBottom(const QList<QTreeWidgetItem*>& rows);

    void addToSizeToDownload(const QList<NzbFile*>& list);
    void computeSizes();
    void addDownloadedBytes(quint64 bytes);
    void removeDownloadedBytes(quint64 bytes);
    void updateFinishedFlag();
    // A file a decoder finished whose report the manager has not taken yet.
    bool hasUnreportedDecode();

    void setDestinationFolder(const QString& folder, bool addTitle);
    void updateDestinationFolder(bool addTitle);
    void setTempFolder(const QString& folder, quint32 firstNumber);
    void setTempPaths(const QString& folder, int nzbNumber);
    // The NZB number of the raw article folders given by setTempPaths, read
    // back from the first article; -1 when none is set.
    int getRawFolderNumber() const;

    // The NZB as an NZB 1.0 document in ISO 8859-1 (removed files left out).
    void writeNzb(QByteArray* out) const;
    void writeNzb(QByteArray& out) const { writeNzb(&out); }

    // PAR2 volume bookkeeping.
    // name.volN+M.par2 (any case): a recovery volume, not a set's index,
    // whatever else the name holds.
    static bool isPar2VolumeName(const QString& fileName);
    static bool rarFilesFirst(const NzbFile* a, const NzbFile* b);
    void sortPar2Files(bool pauseVolumes);
    void buildPar2VolumesList();
    QList<NzbFile*> selectPar2VolumesForMissingSegments(const QString& fileSubject);
    QList<NzbFile*> selectPar2Volumes(quint64 neededBlocks, const QString& baseName);
    // What the set's index says once it is read (any thread): the slice size
    // and the protected files' lengths by name, so that a missing article
    // asks for the slices its bytes damage rather than one.
    void setPar2Layout(quint64 sliceSize, const QHash<QString, quint64>& fileLengths);
    // Recovery slices the NZB's missing articles damage: at least one per
    // missing article (all that is known before the index is read).
    quint64 missingSlices() const;
    QFileInfo takeFirstPar2FileInfo();

    // Gives each posted file an output name of its own before anything is
    // written: the name its subject gives, or, for a later file whose name
    // an earlier one holds (case aside), the first collision name
    // (UtilsFilesFolders::collisionName) that no file of the NZB holds.
    // Made in the order the files were first numbered (their raw article
    // folders, which the record keeps), so that the NZB read back from its
    // record after a restart gives every file the same name again. The
    // collision numbers given, also those of names the articles' headers
    // gave (recordSpareText), are kept in spareText, so a file removed from
    // the list before a restart changes no other file's name. Once: later
    // calls keep the names given.
    void claimOutputNames();
    // For names in order (safe components): 0 for the first holder of each
    // name, else the n of the collision name the entry takes instead, the
    // first held neither by a name of the list nor by an earlier entry.
    // Names compare without case; an empty name takes nothing.
    static QVector<quint32> claimNumbers(const QStringList& names);
    // The same where some entries keep what they were given before (kept
    // not below 0: that number); the others claim around them. Kept numbers
    // that would give two entries one name are all dropped.
    static QVector<quint32> claimNumbers(const QStringList& names, const QVector<qint64>& kept);
    // What NzbFile::outputName gives.
    QString claimedOutputName(const NzbFile* file, const QString& posted) const;
    // After the record is read back: where the articles written before the
    // restart put their data (kept in the spare text), so a file decoded in
    // memory is still checked against its posted size. Before the claim,
    // which keeps only its numbers in the spare text.
    void restorePlacedParts();
    // The spare text as the record keeps it: with the names the files'
    // headers took and where their articles went so far, when it is ours.
    QString recordSpareText() const;

    // A folder name made from a title or subject: the quoted part, cut
    // before its last ".", cleaned, trimmed and cut to 50 characters.
    static QString folderNameFromText(const QString& text, bool onlyWhenDotted);

    void writeRecord(QDataStream& out) const;
    void readRecord(QDataStream& in);

    int id = 0;
    int missingSegments = 0;
    bool encryptionDetected = false;
    bool encrypted = false;
    bool deleted = false;
    // Set with deleted; the post-processing jobs of the NZB hold it, so a
    // worker still busy with one knows, on its own thread, that it left.
    const std::shared_ptr<std::atomic<bool>> removedFlag = std::make_shared<std::atomic<bool>>(false);
    bool postProcessOk = true;
    bool finished = false;
    bool cleaned = false;
    // Set once a stage of its post-processing may have placed files in its
    // destination (extraction, join) until a new run: a new destination
    // then waits for the end of its clean-up, and its files follow it
    // there, so they all end in the one folder it shows. GUI thread.
    bool destinationPinned = false;
    // A move of its files to a new destination that a stopped run left
    // half-done (its journal holds it): the end of its clean-up finishes it.
    // Set as its record is restored, taken on the GUI thread.
    QString unfinishedMoveBase;
    QString unfinishedMoveFolder;
    bool paused = false;
    // Not zero while the NZB's first queue record is still on its way to
    // the disk: nothing of it is downloaded before a kill could not lose it
    // (the record writer's count of writes it waits for; kRecordUnwritten
    // once the write failed, until Play writes it again). Guarded by the
    // manager's segment-queue lock once the NZB is listed, as is the record
    // file it waits for.
    quint64 recordTicket = 0;
    QString recordFile;
    static constexpr quint64 kRecordUnwritten = ~quint64(0);
    // Names the NZB to the record writer whatever id its record takes
    // (NzbConfiguration::recordOwner); 0 until asked for.
    quint64 recordOwner = 0;
    bool extracted = false;
    QString title;
    QList<NzbFile*> files;
    QList<NzbFile*> par2Volumes;
    QString baseDestinationFolder;
    QString destinationFolder;
    QString tempFolder;
    bool allFilesFinished = false;
    QMutex mutex;
    quint64 bytesToDownload = 0;
    quint64 totalBytes = 0;
    quint64 downloadedBytes = 0;
    QTreeWidgetItem* treeItem = nullptr;
    QList<QFileInfo> par2FileInfos;
    bool keepPar2Files = false;
    bool unrarChosen = false;
    bool unrarNotToDo = true;
    QString password;
    bool postProcessing = false;
    bool previewAvailable = false;
    bool previewRunning = false;
    // Its clean-up worker still reads it: set and cleared in the GUI thread.
    bool cleanUpRunning = false;
    bool useDestination = true;
    QString spareText;
    bool decodeInMemory = false;
    bool titleFromFileName = false;

private:
    // Written once by claimOutputNames before any file is handed out, read
    // by any thread after.
    NzbOutputClaims outputClaims;
    mutable QMutex layoutMutex;
    quint64 par2SliceSize = 0;
    QHash<QString, quint64> par2FileLengths;  // by lower-case name
};

QDataStream& operator<<(QDataStream& out, const NzbFiles& nzb);
QDataStream& operator>>(QDataStream& in, NzbFiles& nzb);
