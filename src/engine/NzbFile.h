#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>

#include <atomic>
#include <memory>

#include "engine/PostedSize.h"

class NzbFiles;
class NzbSegment;
class QDataStream;
class QTreeWidgetItem;

// One posted file of an NZB. It owns its articles, kept sorted by number in
// a vector (the NZB gives them in order almost always, so adding is an
// append and lookups are a binary search).
class NzbFile : public QObject
{
    Q_OBJECT

public:
    explicit NzbFile(QObject* parent = nullptr);
    ~NzbFile() override;

    void setNzbFiles(NzbFiles* owner) { nzbFiles = owner; }
    NzbFiles* getNzbFiles() const { return nzbFiles; }

    QString getPoster() const { return poster; }
    void setPoster(const QString& text) { poster = text; }
    QString getDate() const { return date; }
    void setDate(const QString& text) { date = text; }
    QString getSubject() const { return subject; }
    void setSubject(const QString& text);

    QDateTime getDateTime() const;
    QString getDateText() const;
    QString getAgeText() const;
    // The age text against a given current UTC time (what getAgeText uses).
    QString getAgeText(const QDateTime& nowUtc) const;

    int getNbGroups() const { return groups.size(); }
    QString getGroup(int index) const;
    void addGroup(const QString& group) { groups.append(group); }

    int getNbSegments() const { return segments.size(); }
    NzbSegment* getSegment(int number) const;
    // Takes ownership; an article with the same number replaces (and deletes)
    // the one held before.
    void addSegment(NzbSegment* segment);
    QList<NzbSegment*> getOrderedSegments() const;
    // The articles by ascending number, without copying.
    const QVector<NzbSegment*>& segmentsByNumber() const { return segments; }

    bool isDownloaded() const { return downloaded; }
    void addDownloadedSegment(quint64 bytes);
    // After a record is read: the count of finished segments and the
    // downloaded flag follow the segments' own states (a record may be
    // written while a connection finishes a segment, between the two).
    void settleDownloadState();
    void setDecoded(bool value);
    void resetDownload();
    void setSegmentsTempPaths(const QString& folder, int nzbNumber, int fileIndex);

    // What went wrong with the file's download and decoding, in the order
    // reported. The texts live in memory only; missing and failed articles
    // also stay marked in their segments, so a restored file keeps them.
    QStringList getProblems() const { return problems; }
    void addProblem(const QString& text) { problems.append(text); }
    // No problem reported and no article missing or failed.
    bool isClean() const;

    // The name its subject gives its output (the quoted part, else the
    // whole subject, made a safe component); empty when unusable.
    QString subjectOutputName() const;
    // The name its output takes for the name its articles give it (a safe
    // component): that name, unless another file of its NZB holds it; then
    // the collision name its NZB gave this file (NzbFiles::claimOutputNames).
    // Any thread.
    QString outputName(const QString& posted) const;
    // Articles decoded by the connections tell where their data went (see
    // PostedSize); the file decoder takes the verdict once all are in, and
    // what was told goes with it. writtenLength (not below 0) is the
    // output's length on disk, where the articles that told nothing were
    // written before a restart (PostedSize::verdict). Thread-safe.
    void notePostedPart(const NzbSegment* segment, quint64 statedSize, quint64 begin, quint64 bytes);
    PostedSize::Result takePostedVerdict(qint64 writtenLength = -1);
    // What the articles told so far (PostedSize::placedText), and taking it
    // back after a restart for the articles the record has written.
    QString placedText() const;
    void restorePlaced(const QString& text);

    void writeRecord(QDataStream& out) const;
    void readRecord(QDataStream& in);

    NzbFiles* nzbFiles = nullptr;
    QString poster;
    QString subject;
    QString date;
    quint64 totalSize = 0;
    quint64 downloadedBytes = 0;
    QStringList groups;
    QMutex mutex;
    int countedSegments = 0;
    bool downloaded = false;
    bool decoded = false;
    // Set by a decoder before the file counts as decoded, cleared when the
    // manager takes its report: until then the job's stage waits, whatever
    // the other files' reports find.
    std::atomic<bool> decodeUnreported{false};
    bool paused = false;
    bool removed = false;
    QTreeWidgetItem* treeItem = nullptr;
    QStringList problems;  // GUI thread

private:
    int indexOf(int number, bool* found) const;

    std::unique_ptr<PostedSize> posted;  // mutex; only while articles are decoded in memory
    // Whether posted is set, and whether an output name took a collision
    // number: read without the mutexes by each record's spare text, which
    // otherwise locked every file of the NZB for each file's change.
    std::atomic<bool> postedHeld{false};
    mutable std::atomic<bool> numberedNames{false};

    QVector<NzbSegment*> segments;  // ascending number, one per number

    // Set once by its NZB's claim, before anything is written: its place in
    // the claim, the name it claimed and the collision number it took (0:
    // the name itself).
    int claimIndex = -1;
    QString claimedName;
    quint32 claimNumber = 0;
    // Other names its articles gave, and the collision numbers they took
    // (0: the name itself).
    mutable QMutex outputNamesMutex;
    mutable QHash<QString, quint32> outputNames;

    friend class NzbRecordCodec;
    friend class NzbFiles;
    friend class NzbOutputClaims;
};

QDataStream& operator<<(QDataStream& out, const NzbFile& file);
QDataStream& operator>>(QDataStream& in, NzbFile& file);
