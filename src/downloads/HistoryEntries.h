#pragma once

#include <QDate>
#include <QDateTime>
#include <QFileInfo>
#include <QFileInfoList>
#include <QList>
#include <QObject>
#include <QString>
#include <QVector>

#include <functional>

// What the history dialog decides without widgets: when an entry was added,
// the name it shows, which entries a date range and filter keep, and how a
// selection is written out as an NZB file.
class HistoryEntries : public QObject
{
    Q_OBJECT
public:
    using DateFunction = std::function<QDateTime(const QFileInfo&)>;

    // The file's birth time where the file system keeps one, else its last
    // modification (a rename changes neither), in local time.
    static QDateTime dateAdded(const QFileInfo& entry);

    // The entry's file name without the "." + stamp + ".gwz" suffix; a
    // shorter name is shown whole.
    static QString shownName(const QString& fileName);

    // The entries added between from and to (both days included) whose
    // shown name holds the filter (any case), newest first.
    static QFileInfoList select(const QFileInfoList& entries, const QDate& from, const QDate& to,
                                const QString& filter, const DateFunction& date = dateAdded);
    // The same by index, with the entries' dates read before (added[i] is
    // entries[i]'s).
    static QList<int> selectIndexes(const QFileInfoList& entries, const QVector<QDateTime>& added,
                                    const QDate& from, const QDate& to, const QString& filter);

    // The file name (without ".nzb") for downloading a selection again: the
    // first file's quoted part or subject, cut before its last '.', cleaned
    // of what a path must not hold and cut to 50 characters.
    static QString downloadName(const QString& firstSubject);

    // Writes data as a new file named fileName in folder: into a hidden
    // temporary file first, then renamed without replacing anything; a taken
    // name gets the collision rule (movie.nzb -> movie1.nzb). A short write
    // or a failed flush removes the temporary file. The path written, or
    // empty with error saying why.
    static QString writeNewFile(const QString& folder, const QString& fileName, const QByteArray& data,
                                QString* error);
};
