#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>

#include "platform/FileIdentity.h"

// What an NZB's post-processing has done so far, kept on disk beside its
// working folder so that a run started again after a crash goes on from
// there instead of doing a stage twice: the stage reached and its outcome,
// the staging folders and files the extraction made (by their identity,
// so a later run knows its own files from the user's), the files it placed,
// the hidden files the joins write, the files they placed and the parts of
// the sets they joined, the hidden files of copies across file systems, and
// the identity each working file had before PAR2 first repaired it.
// Written whole (write-new, then rename), owner-only, by one thread at a time.
class JobJournal
{
public:
    enum class Stage : quint8 {
        Running = 0,   // nothing decided yet: every stage runs
        Par2Done = 1,  // the PAR2 check is behind; its verdict is kept
        Ended = 2,     // the outcome is settled; only the clean-up is left
    };

    // A name and the identity of what it named when noted (unknown while
    // only the name is written down).
    struct Entry : FileIdentity
    {
        Entry() = default;
        Entry(const QString& path, const FileIdentity& identity = FileIdentity())
            : FileIdentity(identity), path(path)
        {}
        QString path;
    };

    // While one lives on a thread, that thread's updates of the journal of
    // workFolder write nothing once *removed is set: a worker still busy
    // with a job deleted from the list never writes its journal again after
    // the delete removed it (checked under the journal's lock, which the
    // removal takes too). Scopes nest; the innermost one counts.
    class JobScope
    {
    public:
        JobScope(const QString& workFolder, std::shared_ptr<const std::atomic<bool>> removed);
        ~JobScope();
        JobScope(const JobScope&) = delete;
        JobScope& operator=(const JobScope&) = delete;

    private:
        friend class JobJournal;
        const QString workFolder;
        const std::shared_ptr<const std::atomic<bool>> removed;
        const JobScope* const outer;
    };
    // True when this thread's scope says workFolder's job was removed.
    static bool removedInScope(const QString& workFolder);

    // The journal of the working folder: a hidden file beside it, so the
    // clean-up never carries it and deleting the folder leaves it in place.
    // Empty when the folder has no parent to hold it.
    static QString pathFor(const QString& workFolder);

    // The identity of what path names itself (links not followed).
    static bool identify(const QString& path, Entry* entry);
    // True when path still names the very object the entry was made from.
    static bool isSame(const Entry& entry);
    // True when entry names something a killed run of this job left behind:
    // the very object noted, or, when the run was killed before it could
    // note the identity, a real folder (or file) of this user at the name
    // written down before it was made.
    static bool isLeftover(const Entry& entry, bool folder);
    // Deletes (links never followed) what isLeftover recognises and empties
    // entries; what is not recognised stays where it is. what names the
    // entries in the log.
    static void removeLeftovers(QList<Entry>& entries, bool folders, const char* what);

    // Reads the journal of workFolder; false (and a fresh journal) when
    // there is none or it cannot be read. readError, when given, is set when
    // a journal is there but could not be read (not for one that is missing,
    // nor for one that is not a journal of ours): it must not be taken for a
    // fresh one, or the stages it holds would run again.
    bool load(const QString& workFolder, QString* readError = nullptr);
    // Writes it whole; false with error when it could not be written. A
    // writer that may meet another thread goes through update instead.
    bool save(QString* error = nullptr) const;
    // True when path is a job journal this user wrote: a real file (links
    // not followed), owned by this user, that begins as a journal does.
    static bool isJournalFile(const QString& path);
    // Deletes the journal of workFolder and what a write of it cut short left.
    static void remove(const QString& workFolder);
    // The same for many work folders, each parent folder looked through once.
    // With askedAt, a file written after that moment stays: it belongs to a
    // job that came after, when the removal runs later on another thread.
    static void remove(const QStringList& workFolders, const QDateTime& askedAt = QDateTime());

    // Reads the journal of workFolder afresh (a fresh one when there is none),
    // lets change edit it and writes it whole, under a lock per journal that
    // every update of this process takes: two threads writing one journal
    // never lose each other's changes. change answers false when it changed
    // nothing, and nothing is written; it must not update a journal itself.
    // False with error when the journal could not be written, or could not
    // be read (then change is not asked and nothing is written; see
    // isReadError).
    static bool update(const QString& workFolder, const std::function<bool(JobJournal&)>& change,
                       QString* error = nullptr);
    // The same for a writer that logs a failure: "<what>: the job journal
    // was not written: <why>". The error, empty when it was written (or
    // nothing changed).
    static QString updateOrLog(const QString& workFolder, const std::function<bool(JobJournal&)>& change,
                               const char* what);
    // Where the entry for path is in entries, or -1.
    static int indexOf(const QList<Entry>& entries, const QString& path);
    // For the lists of hidden files being written (joins, copies): notes
    // path before the file is made, and deletes what a killed run left of
    // the noted ones (see removeLeftovers). what names them in the log,
    // writer the one who writes the journal.
    using HiddenFiles = QList<Entry> JobJournal::*;
    static QString noteHiddenFile(const QString& workFolder, HiddenFiles list, const QString& path,
                                  const char* writer);
    // True when error (of update) says the journal was there but could not
    // be read: the job waits at its stage rather than start afresh.
    static bool isReadError(const QString& error);
    // Fault injection for tests: a read of the journal at path fails at
    // step with the errno the function answers (0: no fault).
    enum class ReadStep { Open, Read };
    static void setReadFault(const std::function<int(const QString&, ReadStep)>& fault);
    // The journal's folder when error (of a write of workFolder's journal)
    // says that folder is full, else empty: such a note waits for room.
    static QString fullFolder(const QString& workFolder, const QString& error);
    // True when a note went in; false when its folder is full or the journal
    // cannot be read, the first such folder and error then kept in full and
    // fullWhy.
    static bool noteWritten(const QString& workFolder, const QString& error, QString* full, QString* fullWhy);
    static void removeHiddenLeftovers(const QString& workFolder, HiddenFiles list, const char* what,
                                      const char* writer);

    // For files noted before they are deleted (volumes, parts): deletes each
    // one still known that is the very file noted (never a new file at its
    // name) and forgets its identity; true when one was forgotten. what
    // begins the log line of a deletion.
    static bool removeNotedFiles(QList<Entry>& entries, const char* what);
    // Forgets the identities of the entries at paths, deleted meanwhile.
    static void forgetPaths(QList<Entry>& entries, const QStringList& paths);

    bool owns(const FileIdentity& identity) const;
    static bool holds(const QList<Entry>& entries, const FileIdentity& identity);
    // True when originals hold this name with this identity.
    bool hasOriginal(const Entry& entry) const;

    Stage stage = Stage::Running;
    bool vouched = false;     // PAR2 verified or repaired the files
    bool unrepaired = false;  // a repair was needed and could not be made
    bool success = false;     // the outcome, once Ended
    bool extracted = false;
    QList<Entry> staging;    // extraction folders in use
    QList<Entry> owned;      // files the extraction made
    QStringList placed;      // where they were placed
    QList<Entry> joining;    // hidden files the joins are writing
    QList<Entry> joined;     // files the joins made, noted when whole (path: where placed)
    QList<Entry> originals;  // identities working files (by name) had before a repair
    QList<Entry> copying;    // hidden files copies across file systems are writing
    // Parts of the sets the joins made whole, noted before they are deleted;
    // a part's identity is cleared once it is gone.
    QList<Entry> joinedParts;
    // Files a join or an extraction made whose parts or volumes were then
    // noted to go: all that is left of their sets, so a later run that makes
    // a file of the same name never replaces one.
    QList<Entry> finished;
    // Volumes of the RAR sets extracted, noted before they are deleted; a
    // volume's identity is cleared once it is gone.
    QList<Entry> extractedVolumes;

    // A move of the job's placed files to a new destination, noted before
    // its first file moves: a run stopped half-way finishes it at the next
    // start instead of leaving the files split between the two folders.
    struct Move
    {
        QString from;  // the old folder (canonical); empty: no move under way
        QString to;
        QString base;  // the base folder the new one was made from
        bool removeEmptiedFrom = false;
        QList<Entry> files;  // the job's own files in the old folder, as they were
        bool pending() const { return !to.isEmpty(); }
    };
    Move move;

private:
    QString file;
};
