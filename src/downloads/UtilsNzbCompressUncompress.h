#pragma once

#include <QDateTime>
#include <QFileInfoList>
#include <QObject>
#include <QString>

#include <functional>

class NzbFiles;

// The NZB history: a qCompress copy of every NZB added, one ".gwz" file per
// NZB in the history folder, named by its title, "." and a time stamp.
class UtilsNzbCompressUncompress : public QObject
{
    Q_OBJECT
public:
    explicit UtilsNzbCompressUncompress(QObject* parent = nullptr);

    // "." + the 17-digit stamp + ".gwz" ends every entry's name.
    static const int kSuffixLength = 22;

    // True when the copy was written, or when the history is off. On false
    // the error text says why and no entry is left behind.
    static bool saveNzbHistory(const QString& nzbPath, const QString& title, QString& error);
    // The same into the folder given, whatever the settings say; reads no
    // setting, so any thread may call it.
    static bool writeHistoryEntry(const QString& folder, const QString& nzbPath, const QString& title,
                                  QString& error);
    // On success nzb is a new NzbFiles the caller owns.
    static bool loadNzbHistory(const QString& entryPath, NzbFiles*& nzb, QString& error);
    // The entries, newest modification first; none without the folder.
    static QFileInfoList listNzbHistory();
    // Gives the newest entry whose name holds the old title (any case) a
    // name from the new one; silent when nothing matches or it fails.
    static void renameNzbHistory(const QString& oldTitle, const QString& newTitle);
    // The same in the folder given, whatever the settings say (any thread).
    static void renameHistoryEntry(const QString& folder, const QString& oldTitle, const QString& newTitle);
    static QFileInfoList listHistoryFolder(const QString& folder);

    // The title part of an entry's name for an NZB title.
    static QString historyTitle(const QString& title);

    // "Now" for the stamps (tests fix it); null: the system clock.
    static void setClock(std::function<QDateTime()> clock);
};
