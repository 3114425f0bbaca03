#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include "engine/JobJournal.h"
#include "postprocess/HiddenFileNotes.h"

// Keeps an NZB's joins in its job journal, so that a run started again after
// a crash deletes the hidden file a killed join was writing and knows a
// joined file it had already placed (by its identity) instead of placing
// a copy beside it. Each step is one JobJournal::update, so what the chain
// writes meanwhile is kept.
class JoinRecord : public HiddenFileNotes
{
public:
    explicit JoinRecord(const QString& workFolder);

    // The notes written before the step they guard answer false when the
    // journal's folder is full or the journal cannot be read: the join stops
    // there and waits for Play (fullFolder, fullError). Another failure is
    // logged and the join goes on.

    // The hidden file's name, before the file is made.
    bool creating(const QString& hiddenPath);
    // Its identity, once made.
    bool created(const QString& hiddenPath);
    // The output is whole and about to take its name: from here a file with
    // its identity is the job's own (a rename keeps it).
    bool whole(const QString& hiddenPath);
    // It took its name.
    void placed(const QString& hiddenPath, const QString& finalPath);

    // The parts of a set now joined into joinedPath, noted before they are
    // deleted, so that a run killed while it deleted them knows the set is
    // done, and no later join takes joinedPath for its own.
    bool partsJoined(const QStringList& parts, const QString& joinedPath);
    // They are deleted (or stay, where a part could not be).
    void partsDeleted(const QStringList& parts);
    // Deletes what is left of the parts of the sets an interrupted run had
    // joined: the very files noted, never another file at their names. True
    // when the journal notes such a set; parts receives their paths.
    bool finishPartDeletion(QStringList* parts);

    // A file the joins of an earlier, interrupted run of this job placed for
    // a set still to join; one placed by this run, or for a set whose parts
    // went (another set of the same name), is never replaced.
    bool owns(const FileIdentity& identity) const;

private:
    QList<JobJournal::Entry> placedNow;
};
