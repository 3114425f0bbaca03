#pragma once

#include <QHash>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QWaitCondition>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "postprocess/WriteBehind.h"

// Extracts a download's RAR sets while their volumes still arrive, so that the
// extraction stage is left with renames. Only volumes the decoders wrote whole
// and checked are read: each is hard-linked into a private folder of the job
// (inside the working folder) the moment it is ready. A set whose entries are
// stored is unpacked by copying each volume's bytes as it comes, in any
// order, so a missing or damaged volume holds up no other; any other set is
// read by the library from there in volume order, waiting for a volume not
// ready yet. Nothing is placed
// here: the RAR worker takes the output of a set only when the run reached the
// set's end cleanly and every volume it read is still the very file at its
// name (a repair or a rewrite since throws the output away, and the set is
// extracted again as usual).
class RarEarlyExtractor
{
public:
    // Early folders are named with this prefix inside the working folder,
    // and marked (see FolderMark): only marked ones are ever removed as
    // leftovers, since a set extracted into its working folder may place a
    // folder of that name there.
    static const char* const kFolderPrefix;

    RarEarlyExtractor() = default;
    // Ends every run (a stop reaches the library at once) and joins it.
    ~RarEarlyExtractor();
    RarEarlyExtractor(const RarEarlyExtractor&) = delete;
    RarEarlyExtractor& operator=(const RarEarlyExtractor&) = delete;

    // A run found no room in folder for what it was about to write (what, of
    // size bytes): error is the free-space guard's message when the room
    // above the configured minimum was short, else the system's no-space
    // text. The run ends and throws its output away; the volumes stay, and
    // the stage extracts the set. Called on the run's thread.
    using NoRoomReport = std::function<void(const QString& folder, const QString& what, quint64 size,
                                            const QString& error)>;
    void setNoRoomReport(NoRoomReport report);
    // The downloads go on again (Play after a pause for room): a set whose
    // run found no room is read again from its first volume, unless its
    // stage began or its download is gone.
    void retryAfterRoom();

    // path, a RAR volume in folder, was written in full and checked. A first
    // volume starts a run of its set; any other wakes the run waiting for it.
    void volumeReady(const QString& folder, const QString& path, const QString& password);
    // path was repaired in place and verified whole: it is ready like a
    // volume just decoded, so a run waiting for it goes on, and one that
    // read its damaged self is thrown away at the stage. Only for a folder
    // whose volumes were offered before (extraction wanted), until its stage.
    void volumeRepaired(const QString& folder, const QString& path);

    struct Output
    {
        QString earlyFolder;  // the run's private folder; the taker removes it
        QString files;        // what the set holds, inside earlyFolder
        QStringList volumes;  // the names of the volumes read, in order
        bool isValid() const { return !files.isEmpty(); }
    };
    // The extraction stage reached the set of firstVolume, whose volumes are
    // setVolumes: no further volume will come for folder. Waits for a run
    // still reading (until stop), then hands its output over when it is
    // whole and every volume read is unchanged at its name; otherwise the run
    // is thrown away and nothing is returned.
    Output takeOutput(const QString& folder, const QString& firstVolume, const QStringList& setVolumes,
                      const std::atomic<bool>& stop);

    // Ends the runs of folder and removes every early folder in it, also
    // those a killed process left (the marked ones).
    void forget(const QString& folder);
    // The downloads of these folders are gone before their stage: their
    // runs end and their early folders go, without waiting here (a run
    // still reading removes its own as it ends; what is kept of them goes
    // when a new folder starts).
    void drop(const QStringList& folderList);

    // Tests: the name a run of folder is waiting for, empty when none waits.
    QString waitingFor(const QString& folder) const;
    // Tests: true once no run of folder is reading (all ended or waiting).
    bool isSettled(const QString& folder) const;
    // Tests: the folders whose runs or volumes are kept.
    int keptFolders() const;

private:
    struct Stamp
    {
        quint64 device = 0, inode = 0, size = 0;
        qint64 mtimeNs = 0;
        bool operator==(const Stamp& o) const
        {
            return device == o.device && inode == o.inode && size == o.size && mtimeNs == o.mtimeNs;
        }
        bool operator!=(const Stamp& o) const { return !(*this == o); }
    };
    struct Run
    {
        enum State { Reading, Done, Failed };
        QString folder;       // the working folder
        QString firstName;    // the first volume's name
        QString earlyFolder;  // private folder of the run
        QString password;
        QHash<QString, Stamp> linked;  // by name: the file linked, never replaced
        quint64 links = 0;             // counts the links made
        QStringList used;              // names of the volumes opened, in order
        QString waiting;               // the name waited for, empty when reading
        State state = Reading;
        bool dropped = false;  // its download is gone: it removes its early folder as it ends
        // Unpacked by copies: a volume offered again (a repair) is linked
        // anew and copied again, instead of starting the run over.
        bool copying = false;
        std::atomic<bool> cancel{false};
        // It ended for lack of room: Play tries the set again.
        mutable std::atomic<bool> noRoom{false};
        std::thread thread;
    };
    struct FolderState
    {
        QHash<QString, Stamp> ready;  // by name: the file as it was when checked
        QList<std::shared_ptr<Run>> runs;
        QString password;     // the set's, as the decoders gave it
        bool closed = false;  // the stage began: nothing more will arrive
        bool dropped = false;  // the download is gone
    };
    struct CallbackData
    {
        RarEarlyExtractor* owner = nullptr;
        Run* run = nullptr;
        std::wstring password;
        bool wideAnswered = false;
        QString currentVolume;  // the volume the library reads
        quint64 seenLinks = 0;
        int out = -1;      // the file being written, while one is
        QString outError;  // why writing it failed
        qint64 outWritten = 0;
        WriteBehind writeBehind;
    };

    static QString key(const QString& folder);
    static bool stampOf(const QString& path, Stamp* stamp);
    static int callback(unsigned int msg, long userData, long p1, long p2);

    // Starts a run of the set whose first volume is name (mutex held).
    void startRun(FolderState& state, const QString& folder, const QString& name);
    // The shared part of volumeReady and volumeRepaired.
    void offer(const QString& folder, const QString& path, const QString* password);
    void work(std::shared_ptr<Run> run);
    bool extract(Run& run, CallbackData& data);
    // The copy road of a stored set: true once every volume is copied,
    // checked and the entries finished, when the stage began.
    bool copySet(Run& run);
    // Links a ready volume into the run's early folder, once (anew when the
    // run copies and the file changed); the mutex is held.
    void linkReady(Run& run, const QString& name, const Stamp& stamp);
    // The library misses name: true once it is linked, or once another
    // volume was linked since the last ask (the library may look for a
    // volume under a second name); false when the stage began, the run was
    // cancelled or its folder went.
    bool awaitVolume(Run& run, const QString& name, quint64* seenLinks);
    // The library opened name: it counts among the volumes read.
    void volumeOpened(Run& run, const QString& name);
    // Whether size more bytes fit in the run's folder above the guard's
    // minimum; told to the report when not.
    bool roomFor(const Run& run, const QString& what, quint64 size);
    // A write that failed: told to the report when the disk was full.
    void tellIfFull(const Run& run, const QString& what, quint64 size, const QString& error);
    // Called with the mutex held; the run is joined and its folder removed
    // after the mutex is released, by the caller.
    void dropRun(FolderState& state, const std::shared_ptr<Run>& run);
    static void finish(const std::shared_ptr<Run>& run);
    // Takes the ended runs of folders that no longer exist or were dropped,
    // and the states of those left with none (mutex held); the caller
    // finishes the runs.
    void takeRunsOfGoneFolders(QList<std::shared_ptr<Run>>* ended);

    mutable QMutex mutex;
    QWaitCondition changed;
    NoRoomReport noRoom;  // mutex
    QHash<QString, FolderState> folders;
    // Runs a retry replaced: ended, their folders gone aside, still to be
    // joined (by the next offer or the destructor, never the GUI thread).
    QList<std::shared_ptr<Run>> retired;
    bool ending = false;
};
