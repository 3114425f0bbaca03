#pragma once

#include <QFile>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>

#include "postprocess/WriteBehind.h"

class JoinRecord;
struct StreamingContext;

// A joiner: turns a set of numbered parts back into the file they were cut
// from. One joiner may join several sets one after the other (setFile, then
// join again); it holds no open file between calls.
class AbstractSplit : public QObject
{
    Q_OBJECT

public:
    explicit AbstractSplit(QObject* parent = nullptr);
    ~AbstractSplit() override;

    // Plain join into destination. Returns true when the join FAILED
    // (errorText says why); a failed join leaves no partial output behind.
    virtual bool unsplit(QString destination);
    // Join into the context's preview folder while parts still arrive.
    // Returns true when the join ended normally, false on failure.
    virtual bool unsplitStream(StreamingContext* context);
    virtual void setFile(QString firstPart);
    // Name of the joined file, known before any join.
    virtual QString outputFileName();

    // Part number as used in part names: at least three digits (002, 1000).
    static QString partSuffix(quint64 number);

    static constexpr qint64 bufferSize = 2 * 1024 * 1024;

    QString errorText;
    // Set with errorText when the output's folder was too full to take it:
    // nothing is lost, the join can run again once there is room.
    QString noSpaceFolder;
    QString folder;
    QString firstPartPath;
    QString baseName;
    QString outputName;
    bool headerFlag = true;
    quint32 partCount = 0;
    quint64 totalSize = 0;
    QStringList partFiles;
    // When set, a plain join checks it between blocks and ends as failed.
    const std::atomic<bool>* cancelFlag = nullptr;
    // The same for the job's NZB leaving the list.
    const std::atomic<bool>* removedFlag = nullptr;
    // When set, a plain join writes down its hidden file and its placed file
    // there, and replaces a file of the output's name that it recognises as
    // one this job placed before it was interrupted.
    JoinRecord* record = nullptr;

signals:
    void signalProgress(quint32 part, quint32 parts);

protected:
    // The open files of one join; closes them on every way out and removes the
    // output unless the join was marked complete. The output is created in
    // the destination folder held open by folderFd: under a new hidden name
    // for a plain join (the joined file takes its name only once whole), or
    // under its own, new name for a streaming join (the player reads it as it
    // grows). Nothing already there is ever opened for writing.
    struct Join
    {
        QFile source;
        QString sourcePath;
        QString sourceError;  // why the last source could not be opened
        QFile output;
        QString outputPath;  // the joined file's path (its final name once renamed)
        QString folder;
        int folderFd = -1;
        QByteArray createdName;  // name of the entry this join created in folder
        bool inPlace = false;
        QByteArray buffer;
        qint64 outputSize = 0;
        // A whole join's output goes to the disk as it is written: its
        // parts may be deleted once it is placed.
        WriteBehind writeBehind;
        bool outputCreated = false;
        bool complete = false;
        ~Join();
    };

    // Set-up steps shared by every join: checks and creates the destination,
    // opens the first part. False with errorText set on failure.
    bool beginJoin(Join& join, const QString& destination);
    // Creates the output file (a safe name inside destination); false on
    // failure. inPlace: under its own name (streaming), else a temporary one.
    bool createOutput(Join& join, const QString& destination, bool inPlace = false);
    // Closes the output of a whole join and gives it its name: never over an
    // existing file, which keeps it; the clean-up's collision name is used
    // instead. Only a file the record knows as this job's own is replaced.
    // False with errorText set on failure.
    bool finishOutput(Join& join);
    // Opens a part for reading; a link in its place is not followed.
    bool openSource(Join& join, const QString& path);
    // Copies the rest of the open source into the output, at most limit bytes
    // (negative: no limit); adds what it wrote to written. False on failure,
    // with errorText built from readErrorFormat and the file's error string.
    bool copySource(Join& join, qint64 limit, quint64& written, const QString& readErrorFormat);
    bool fail(const QString& text);
    // The record's note could not be written for lack of space.
    bool failJournalFull();
    // A write of the output failed (size bytes were to go; why, the
    // system's text, the output's error when empty): a full folder is told
    // as such.
    bool failWrite(Join& join, qint64 size, const QString& why = QString());

    // Streaming helpers: the player check after a part, and the wait for a
    // part that is not there yet. waitForPart returns false when the wait
    // ended without the part (stop requested, or download finished while the
    // part is still missing; finished tells which).
    void playerCheck(StreamingContext* context, const QString& outputPath, bool allowed);
    bool waitForPart(StreamingContext* context, const QString& path, bool& finished);

    // True when a part numbered above number exists for prefix + "." + suffix + tail.
    bool higherPartExists(const QString& prefix, const QString& tail, quint64 number) const;
};
