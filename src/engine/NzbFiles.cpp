/*
 * Holds the list of posted files of one NZB and what is done to the list as a whole: adding,
 * copying, deleting, reordering, summing sizes, choosing folders, picking PAR2 volumes, and saving
 * to or reading from a stream. The list order matters, because setTempPaths hands each file its
 * position in it. par2Volumes points at some of the same files without owning them, so whatever
 * deletes a file has to take it out of both lists. The byte counters and the finished flag are
 * updated under mutex, while the PAR2 slice layout has a lock of its own. For recovery,
 * sortPar2Files or buildPar2VolumesList has to fill par2Volumes before the select methods can find
 * anything.
 */
#include "engine/NzbFiles.h"

#include "app/UtilsFilesFolders.h"
#include "engine/MissingSlices.h"
#include "engine/NzbDocumentWriter.h"
#include "engine/NzbFile.h"
#include "engine/NzbOutputClaims.h"
#include "engine/NzbSegment.h"
#include "engine/SafeNames.h"

#include <QDataStream>
#include <QDir>
#include <QRegularExpression>

#include <algorithm>

NzbFiles::NzbFiles(QObject* parent) : QObject(parent) {}

NzbFiles::~NzbFiles()
{
    // Frees each file once through this list; par2Volumes holds the same pointers and must not be
    // freed as well.
    qDeleteAll(files);
}

bool NzbFiles::hasDecodedFile() const
{
    for (const NzbFile* f : files) {
        if (f->decoded)
            return true;
    }
    return false;
}

bool NzbFiles::allFilesClean() const
{
    // Removed files are passed over, so an empty list, or one with only removed files, gives true.
    for (const NzbFile* f : files)
        if (!f->removed && !f->isClean())
            return false;
    return true;
}

QStringList NzbFiles::getProblems() const
{
    QStringList texts;
    for (const NzbFile* f : files) {
        if (f->removed)
            continue;
        const QString name = SafeNames::subjectName(f->getSubject());
        for (const QString& problem : f->problems)
            texts.append(name + QLatin1String(": ") + problem);
    }
    return texts;
}

NzbFile* NzbFiles::getFile(quint64 index) const
{
    // The comparison is made in 64 bits before the cast to int, so a huge index gives null instead
    // of wrapping round to a valid one.
    if (index >= static_cast<quint64>(files.size()))
        return nullptr;
    return files.at(static_cast<int>(index));
}

QList<NzbFile*> NzbFiles::getFilesByPausedState(bool pausedState) const
{
    QList<NzbFile*> list;
    for (NzbFile* f : files) {
        if (f->paused == pausedState)
            list.append(f);
    }
    return list;
}

void NzbFiles::addFile(NzbFile* file)
{
    if (!file)
        return;
    // From here the file belongs to this object, which deletes it. The byte counters do not change
    // until computeSizes or a similar call counts the file.
    file->setNzbFiles(this);
    files.append(file);
}

void NzbFiles::removeFile(NzbFile* file)
{
    if (!file)
        return;
    files.removeAll(file);
    par2Volumes.removeAll(file);  // never keep a pointer to a deleted file
    delete file;
}

void NzbFiles::addFileCopy(NzbFile* file)
{
    if (!file)
        return;
    auto* copy = new NzbFile();
    copy->setNzbFiles(this);
    copy->setPoster(file->getPoster());
    copy->setDate(file->getDate());
    copy->setSubject(file->getSubject());
    for (int i = 0; i < file->getNbGroups(); ++i)
        copy->addGroup(file->getGroup(i));
    // Only what describes the posted article is carried over. Each copied article is a new object,
    // so the copy shares no article with the source and either file can be deleted alone.
    for (const NzbSegment* s : file->segmentsByNumber()) {
        auto* c = new NzbSegment();
        c->setBytes(s->getBytes());
        c->setNumber(s->getNumber());
        c->setMessageId(s->getMessageId());
        // The other entries listed for the article go along, as the writer writes them.
        c->alternativeIds = s->alternativeIds;
        copy->addSegment(c);
    }
    files.append(copy);
}

namespace {

// Compares the two article lists position by position and stops at the first difference. Two files
// without articles would count as equal, which is why dropRepeatedFiles keeps such files before it
// gets here.
bool sameArticles(const NzbFile* a, const NzbFile* b)
{
    const QVector<NzbSegment*>& x = a->segmentsByNumber();
    const QVector<NzbSegment*>& y = b->segmentsByNumber();
    if (x.size() != y.size())
        return false;
    for (int i = 0; i < x.size(); ++i) {
        const NzbSegment* s = x.at(i);
        const NzbSegment* t = y.at(i);
        if (s->getNumber() != t->getNumber() || s->getMessageId() != t->getMessageId() ||
            s->getBytes() != t->getBytes() || s->alternativeIds != t->alternativeIds)
            return false;
    }
    return true;
}

}  // namespace

QStringList NzbFiles::dropRepeatedFiles()
{
    QStringList dropped;
    // Files are compared only with those whose first article has the same id.
    QHash<QString, QVector<const NzbFile*>> byFirstId;
    QList<NzbFile*> kept;
    kept.reserve(files.size());
    for (NzbFile* file : qAsConst(files)) {
        const QVector<NzbSegment*>& segments = file->segmentsByNumber();
        // Without a first message id there is no key to group by, so the file is kept uncompared.
        if (segments.isEmpty() || segments.first()->getMessageId().isEmpty()) {
            kept.append(file);
            continue;
        }
        // The reference into the hash stays valid because nothing else is inserted before this
        // pass of the loop ends.
        QVector<const NzbFile*>& alike = byFirstId[segments.first()->getMessageId()];
        const bool repeated = std::any_of(alike.cbegin(), alike.cend(),
                                          [file](const NzbFile* other) { return sameArticles(other, file); });
        if (!repeated) {
            alike.append(file);
            kept.append(file);
            continue;
        }
        // The subject has to be read before the delete, and the file must leave par2Volumes too,
        // or that list would keep a dangling pointer.
        dropped.append(file->getSubject());
        par2Volumes.removeAll(file);
        delete file;
    }
    // Until this assignment files still holds the pointers just deleted, so nothing called from
    // the loop may look through it.
    files = kept;
    return dropped;
}

namespace {

// A file without a row is never selected, even if rows held a null pointer.
bool isSelected(const NzbFile* f, const QList<QTreeWidgetItem*>& rows)
{
    return f->treeItem && rows.contains(f->treeItem);
}

// The moves go by the rows the list shows: a deleted file keeps its place in
// the list but has no row, so it is passed over and stays where it is, and
// the files keep the order of their rows.
template<typename Move>
void moveShown(QList<NzbFile*>& files, Move move)
{
    // places remembers where the files with rows sit in the full list, and shown holds just those
    // files. With A, B (no row), C, D, places is 0, 2, 3 and shown is A, C, D. Moving D to the top
    // makes shown D, A, C, and the full list becomes D, B, A, C.
    QList<int> places;
    QList<NzbFile*> shown;
    for (int i = 0; i < files.size(); ++i) {
        if (files.at(i)->treeItem) {
            places.append(i);
            shown.append(files.at(i));
        }
    }
    move(shown);
    // The move may reorder shown but must not change its length, since each entry goes back into
    // one remembered place.
    for (int k = 0; k < places.size(); ++k)
        files[places.at(k)] = shown.at(k);
}

}  // namespace

void NzbFiles::moveTop(const QList<QTreeWidgetItem*>& rows)
{
    moveShown(files, [&rows](QList<NzbFile*>& shown) {
        // t is the next free place at the top. It never passes j, so a move shifts only rows
        // already visited, and the selected rows keep their order: A B C D with B and D selected
        // becomes B A C D, then B D A C.
        int t = 0;
        for (int j = 0; j < shown.size(); ++j) {
            if (isSelected(shown.at(j), rows)) {
                shown.move(j, t);
                ++t;
            }
        }
    });
}

void NzbFiles::moveBottom(const QList<QTreeWidgetItem*>& rows)
{
    moveShown(files, [&rows](QList<NzbFile*>& shown) {
        // Mirror of moveTop: walking from the end with t as the last free place keeps the selected
        // rows in their order.
        int t = shown.size() - 1;
        for (int j = shown.size() - 1; j >= 0; --j) {
            if (isSelected(shown.at(j), rows)) {
                shown.move(j, t);
                --t;
            }
        }
    });
}

void NzbFiles::moveUp(const QList<QTreeWidgetItem*>& rows)
{
    moveShown(files, [&rows](QList<NzbFile*>& shown) {
        // The first row has nowhere to go, so the walk starts at the second. Going downwards
        // matters for a selected block: with B and C selected, A B C D becomes B A C D, then B C A
        // D. Going upwards, C would be met again and carried two places.
        for (int j = 1; j < shown.size(); ++j) {
            if (isSelected(shown.at(j), rows))
                shown.move(j, j - 1);
        }
    });
}

void NzbFiles::moveDown(const QList<QTreeWidgetItem*>& rows)
{
    moveShown(files, [&rows](QList<NzbFile*>& shown) {
        // Walks upwards for the same reason that moveUp walks downwards. With fewer than two rows
        // the start index is negative and nothing happens.
        for (int j = shown.size() - 2; j >= 0; --j) {
            if (isSelected(shown.at(j), rows))
                shown.move(j, j + 1);
        }
    });
}

// Raises only the amount to download. totalBytes stays as it is, since computeSizes already counts
// paused files there. Null entries are skipped.
void NzbFiles::addToSizeToDownload(const QList<NzbFile*>& list)
{
    QMutexLocker lock(&mutex);
    for (const NzbFile* f : list) {
        if (f)
            bytesToDownload += f->totalSize;
    }
}

// Rebuilds the three counters from the files. A paused file counts in the total but not in the
// amount to download: 100 bytes active and 200 paused give 300 and 100. A removed file leaves both
// sums, while the bytes already downloaded for it stay counted.
void NzbFiles::computeSizes()
{
    QMutexLocker lock(&mutex);
    bytesToDownload = 0;
    totalBytes = 0;
    downloadedBytes = 0;
    for (const NzbFile* f : files) {
        if (!f->removed) {
            totalBytes += f->totalSize;
            if (!f->paused)
                bytesToDownload += f->totalSize;
        }
        downloadedBytes += f->downloadedBytes;
    }
}

void NzbFiles::addDownloadedBytes(quint64 bytes)
{
    QMutexLocker lock(&mutex);
    downloadedBytes += bytes;
}

// The counter is unsigned, so bytes must not be more than it holds, or it would wrap to a huge
// value.
void NzbFiles::removeDownloadedBytes(quint64 bytes)
{
    QMutexLocker lock(&mutex);
    downloadedBytes -= bytes;
}

void NzbFiles::updateFinishedFlag()
{
    QMutexLocker lock(&mutex);
    // Caps the count so that progress never shows more than the amount to download.
    if (downloadedBytes >= bytesToDownload)
        downloadedBytes = bytesToDownload;
    // Paused and removed files are not waited for, so the flag is also set when the list is empty
    // or has only such files.
    bool all = true;
    for (const NzbFile* f : files) {
        if (!f->removed && !f->paused && !f->decoded) {
            all = false;
            break;
        }
    }
    allFilesFinished = all;
}

bool NzbFiles::hasUnreportedDecode()
{
    QMutexLocker lock(&mutex);
    for (const NzbFile* f : files) {
        if (!f->removed && f->decodeUnreported.load())
            return true;
    }
    return false;
}

QVector<quint32> NzbFiles::claimNumbers(const QStringList& names)
{
    return NzbOutputClaims::claimNumbers(names, {});
}

QVector<quint32> NzbFiles::claimNumbers(const QStringList& names, const QVector<qint64>& kept)
{
    return NzbOutputClaims::claimNumbers(names, kept);
}

void NzbFiles::claimOutputNames()
{
    outputClaims.claim(files, spareText);
}

void NzbFiles::restorePlacedParts()
{
    NzbOutputClaims::restorePlacedParts(files, spareText);
}

QString NzbFiles::recordSpareText() const
{
    return outputClaims.recordSpareText(files, spareText);
}

QString NzbFiles::claimedOutputName(const NzbFile* file, const QString& posted) const
{
    return outputClaims.outputName(file, posted);
}

namespace {

// Cuts before cleaning and shortening, so that the ending goes first: "my.show.nzb" becomes
// "my.show". A name whose only dot is its first character comes out empty, which callers have to
// allow for.
QString cutAndClean(QString name)
{
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0)
        name = name.left(dot);
    name = SafeNames::cleanFileName(name);
    return SafeNames::leftWhole(name, 50).trimmed();
}

}  // namespace

QString NzbFiles::folderNameFromText(const QString& text, bool onlyWhenDotted)
{
    QString name;
    QString part;
    if (SafeNames::quotedPart(text, &part))
        name = SafeNames::cleanFileName(part);
    else
        name = text;
    // This early return gives the name without the cut to 50 characters, and text without a quoted
    // part comes back uncleaned. setTempFolder calls it this way and therefore filters the
    // characters itself.
    if (onlyWhenDotted && !name.contains(QLatin1Char('.')))
        return name;
    return cutAndClean(name);
}

void NzbFiles::setDestinationFolder(const QString& folder, bool addTitle)
{
    // The folder without the title is kept so that updateDestinationFolder can build the path
    // again when the title changes.
    baseDestinationFolder = folder;
    destinationFolder = folder;
    if (addTitle && !title.isEmpty()) {
        // A title never chooses a path by itself: one clean component or none.
        const QString name = SafeNames::safeComponent(folderNameFromText(title, false));
        if (!name.isEmpty())
            destinationFolder += QLatin1Char('/') + name;
    }
    destinationFolder = destinationFolder.trimmed();
}

void NzbFiles::updateDestinationFolder(bool addTitle)
{
    if (!addTitle)
        return;
    // Starts from the base folder and not from the current destination, so repeated calls do not
    // stack titles: base "/dl" with title "Show.nzb" gives "/dl/Show" each time. Without a base or
    // a title the destination is only trimmed.
    if (!baseDestinationFolder.isEmpty() && !title.isEmpty()) {
        const QString name = SafeNames::safeComponent(folderNameFromText(title, false));
        destinationFolder =
                name.isEmpty() ? baseDestinationFolder : baseDestinationFolder + QLatin1Char('/') + name;
    }
    destinationFolder = destinationFolder.trimmed();
}

void NzbFiles::setTempFolder(const QString& folder, quint32 firstNumber)
{
    tempFolder = folder;
    if (!files.isEmpty()) {
        // The subject names a sub-folder; separators and control characters
        // are taken out so that it stays one component of the folder.
        QString name = folderNameFromText(files.first()->getSubject(), true);
        QString safe;
        for (const QChar c : name) {
            const ushort u = c.unicode();
            if (u != '/' && u != '\\' && u >= 0x20 && u != 0x7f)
                safe.append(c);
        }
        tempFolder += QLatin1Char('/') + safe;
    }
    quint64 k = firstNumber;
    // Computed in 64 bits so that a first number near the 32-bit limit does not wrap and leave the
    // loop with nothing to try.
    const quint64 last = static_cast<quint64>(firstNumber) + 100;
    // Looks for the first suffix whose folder does not exist yet. With first number 3 it tries
    // "-3" to "-102"; if all of them exist, "-103" is taken without a check. The folder is not
    // created here.
    for (; k < last; ++k) {
        if (!QDir(tempFolder + QLatin1Char('-') + QString::number(k)).exists())
            break;
    }
    tempFolder += QLatin1Char('-') + QString::number(k);
}

void NzbFiles::setTempPaths(const QString& folder, int nzbNumber)
{
    // Each file is numbered by its place in the list at this moment, so reordering the list and
    // calling this again gives files other numbers.
    for (int i = 0; i < files.size(); ++i)
        files.at(i)->setSegmentsTempPaths(folder, nzbNumber, i);
}

int NzbFiles::getRawFolderNumber() const
{
    // The first file that has articles decides; files without any are passed over. The number is
    // what stands before the first dash in the last part of the path, so a folder ending in
    // "/12-3" gives 12. No dash, nothing before it, or something other than a number gives -1.
    for (const NzbFile* f : files) {
        const QVector<NzbSegment*>& segs = f->segmentsByNumber();
        if (segs.isEmpty())
            continue;
        const QString folder = segs.first()->getTempFolder();
        const QString last = folder.mid(folder.lastIndexOf(QLatin1Char('/')) + 1);
        const int dash = last.indexOf(QLatin1Char('-'));
        if (dash <= 0)
            return -1;
        bool ok = false;
        const int n = last.left(dash).toInt(&ok, 10);
        return ok ? n : -1;
    }
    return -1;
}

void NzbFiles::writeNzb(QByteArray* out) const
{
    NzbDocumentWriter::write(files, out);
}

// ---- PAR2 volume bookkeeping -------------------------------------------

namespace {

const QRegularExpression& par2Pattern()
{
    // Built once, on first use, and shared by later calls. The dot also matches line breaks, so a
    // name that holds one is still recognised, and at least one character must come before the
    // ending.
    static const QRegularExpression re(QStringLiteral("^(.+)\\.PAR2$"),
                                       QRegularExpression::CaseInsensitiveOption |
                                               QRegularExpression::DotMatchesEverythingOption);
    return re;
}

const QRegularExpression& volumePattern()
{
    // Needs both numbers: "a.vol03+4.par2" matches, "a.vol03.par2" does not. sortPar2Files tests
    // this pattern before the plain PAR2 one, which would match volumes as well.
    static const QRegularExpression re(QStringLiteral("^(.+)\\.VOL(\\d+)\\+(\\d+)\\.PAR2$"),
                                       QRegularExpression::CaseInsensitiveOption |
                                               QRegularExpression::DotMatchesEverythingOption);
    return re;
}

// A looser test than volumePattern, for whole subjects where the file name has other text around
// it. The caller passes upper-case text. withPlus is set where blockCount is going to read the
// number after the plus sign.
bool looksLikeVolume(const QString& upper, bool withPlus)
{
    return upper.contains(QLatin1String(".PAR2")) && upper.contains(QLatin1String(".VOL")) &&
           (!withPlus || upper.contains(QLatin1Char('+')));
}

// Reads the digits between the last "+" and the first ".PAR2": "x.vol07+8.par2" gives 8. A missing
// or misplaced plus sign, or text that is not a number, gives 0, so such a volume adds nothing to
// a sum of blocks.
quint64 blockCount(const QString& text)
{
    const QString up = text.toUpper();
    const int plus = up.lastIndexOf(QLatin1Char('+'));
    const int par2 = up.indexOf(QLatin1String(".PAR2"));
    if (plus < 0 || par2 <= plus)
        return 0;
    return up.mid(plus + 1, par2 - plus - 1).toULongLong(nullptr, 10);
}

// "Show.vol03+4.par2" gives "Show"; a name without ".vol" comes back whole.
QString volumeBaseName(const QString& name)
{
    const int vol = name.toUpper().indexOf(QLatin1String(".VOL"));
    return vol < 0 ? name : name.left(vol);
}

bool bySize(const NzbFile* a, const NzbFile* b)
{
    return a->totalSize < b->totalSize;
}

}  // namespace

bool NzbFiles::isPar2VolumeName(const QString& fileName)
{
    return volumePattern().match(fileName).hasMatch();
}

// Subjects that mention ".RAR" come first, in any case; within each group the subjects are
// compared with case.
bool NzbFiles::rarFilesFirst(const NzbFile* a, const NzbFile* b)
{
    const bool aRar = a->getSubject().toUpper().contains(QLatin1String(".RAR"));
    const bool bRar = b->getSubject().toUpper().contains(QLatin1String(".RAR"));
    if (aRar != bRar)
        return aRar;
    return a->getSubject() < b->getSubject();
}

// Puts the list in download order: PAR2 index files, then the other files with RAR first, then the
// recovery volumes. With pauseVolumes the volumes are paused, to be fetched only if repair needs
// them.
void NzbFiles::sortPar2Files(bool pauseVolumes)
{
    par2Volumes.clear();
    QList<NzbFile*> mainFiles;
    QList<NzbFile*> par2Files;
    QList<NzbFile*> others;
    for (NzbFile* f : files) {
        const QString name = SafeNames::subjectName(f->getSubject());
        if (volumePattern().match(name).hasMatch()) {
            par2Volumes.append(f);
            par2Files.append(f);
        } else if (par2Pattern().match(name).hasMatch()) {
            mainFiles.append(f);
            par2Files.append(f);
        } else {
            others.append(f);
        }
    }
    // Smallest first, the order in which the select methods go through the volumes.
    std::stable_sort(par2Volumes.begin(), par2Volumes.end(), bySize);
    // Without an index file the smallest volume takes its place at the head of the list. It also
    // leaves par2Volumes, so it is neither paused here nor offered later as an extra volume.
    if (mainFiles.isEmpty() && !par2Volumes.isEmpty())
        mainFiles.append(par2Volumes.takeFirst());

    QList<NzbFile*> order = mainFiles;
    // What remains in par2Files is only the volumes, which the pause below relies on.
    for (NzbFile* m : mainFiles)
        par2Files.removeAll(m);
    std::stable_sort(others.begin(), others.end(), rarFilesFirst);
    order += others;
    std::stable_sort(par2Files.begin(), par2Files.end(), rarFilesFirst);
    order += par2Files;
    if (pauseVolumes) {
        for (NzbFile* f : par2Files)
            f->paused = true;
    }

    // The list and its counters are replaced under one lock, because other methods walk files
    // while holding it. computeSizes cannot be called from here: it takes the same mutex, which is
    // not recursive.
    QMutexLocker lock(&mutex);
    if (pauseVolumes) {
        bool allPaused = !order.isEmpty();
        for (const NzbFile* f : order) {
            if (!f->paused) {
                allPaused = false;
                break;
            }
        }
        // The pause above spares the index files and the other files, so this is reached only when
        // those were paused already. Then nothing would download at all, and every file is
        // resumed.
        if (allPaused) {
            for (NzbFile* f : order)
                f->paused = false;
        }
    }
    bytesToDownload = 0;
    totalBytes = 0;
    downloadedBytes = 0;
    files = order;
    for (const NzbFile* f : files) {
        totalBytes += f->totalSize;
        if (!f->paused)
            bytesToDownload += f->totalSize;
        downloadedBytes += f->downloadedBytes;
    }
}

// Fills par2Volumes without touching the order or the pause state of the files. It tests the whole
// subject and does not need a plus sign, so the select methods filter again, and no volume is set
// aside to stand in for an index.
void NzbFiles::buildPar2VolumesList()
{
    par2Volumes.clear();
    for (NzbFile* f : files) {
        if (looksLikeVolume(f->getSubject().toUpper(), false))
            par2Volumes.append(f);
    }
    std::stable_sort(par2Volumes.begin(), par2Volumes.end(), bySize);
}

// Counts the blocks of the matching volumes that are not paused, then picks paused ones until the
// shortfall is covered. The volumes are only returned, not resumed.
QList<NzbFile*> NzbFiles::selectPar2VolumesForMissingSegments(const QString& fileSubject)
{
    quint64 available = 0;
    QList<NzbFile*> candidates;
    for (NzbFile* v : par2Volumes) {
        if (v->removed || !looksLikeVolume(v->getSubject().toUpper(), true))
            continue;
        const QString name = SafeNames::subjectName(v->getSubject());
        // A volume belongs to the file's set when its name up to ".vol" occurs anywhere in the
        // file's subject, case aside.
        if (!fileSubject.contains(volumeBaseName(name), Qt::CaseInsensitive))
            continue;
        if (v->paused)
            candidates.append(v);
        else
            available += blockCount(name);
    }
    // This is the need of the whole NZB, not only of the file named by fileSubject.
    const quint64 needed = missingSlices();
    QList<NzbFile*> result;
    if (available >= needed)
        return result;
    // With 10 slices needed and 4 available, 6 are wanted; paused volumes of 1, 2, 4 and 8 blocks
    // sum to 1, 3, 7, so the first three are taken. If the candidates run out first, all of them
    // are returned.
    const quint64 want = needed - available;
    quint64 sum = 0;
    for (NzbFile* v : candidates) {
        result.append(v);
        sum += blockCount(SafeNames::subjectName(v->getSubject()));
        if (sum >= want)
            break;
    }
    return result;
}

void NzbFiles::setPar2Layout(quint64 sliceSize, const QHash<QString, quint64>& fileLengths)
{
    // The lower-case table is built before locking, so the lock is held only for the two
    // assignments. missingSlices looks names up in lower case too.
    QHash<QString, quint64> lengths;
    for (auto it = fileLengths.constBegin(); it != fileLengths.constEnd(); ++it)
        lengths.insert(it.key().toLower(), it.value());
    QMutexLocker lock(&layoutMutex);
    par2SliceSize = sliceSize;
    par2FileLengths = lengths;
}

quint64 NzbFiles::missingSlices() const
{
    const quint64 least = missingSegments > 0 ? static_cast<quint64>(missingSegments) : 0;
    if (least == 0)
        return 0;
    quint64 sliceSize;
    QHash<QString, quint64> lengths;
    {
        // Slice size and lengths are copied together, so they belong to the same layout even if
        // setPar2Layout runs meanwhile, and the estimate below needs no lock.
        QMutexLocker lock(&layoutMutex);
        sliceSize = par2SliceSize;
        lengths = par2FileLengths;
    }
    // No layout is known yet, so one slice per missing article is the best figure there is.
    if (sliceSize == 0)
        return least;
    quint64 slices = 0;
    for (const NzbFile* f : files) {
        const QVector<NzbSegment*>& segments = f->segmentsByNumber();
        QVector<quint64> sizes;
        sizes.reserve(segments.size());
        QVector<int> missing;
        for (const NzbSegment* s : segments) {
            // The size of the list before the append is the index this article is about to get.
            // Missing articles are listed with their sizes too, because the estimate works from
            // the sizes of the whole file.
            if (s->isMissing())
                missing.append(sizes.size());
            sizes.append(s->getBytesValue());
        }
        if (missing.isEmpty())
            continue;
        const auto length = lengths.constFind(SafeNames::subjectName(f->getSubject()).toLower());
        if (length == lengths.constEnd()) {
            // Not a file the set describes by this name: one each.
            slices += quint64(missing.size());
            continue;
        }
        QVector<MissingSlices::Range> ranges;
        for (int index : qAsConst(missing))
            ranges.append(MissingSlices::estimate(sizes, index, *length));
        slices += MissingSlices::touched(ranges, sliceSize, *length);
    }
    // The result never falls below the count of missing articles: 5 missing with an estimate of 3
    // slices gives 5.
    return std::max(least, slices);
}

// Like selectPar2VolumesForMissingSegments, but the caller gives the number of blocks, and volumes
// already active are skipped without being counted. neededBlocks therefore has to be what is still
// lacking.
QList<NzbFile*> NzbFiles::selectPar2Volumes(quint64 neededBlocks, const QString& baseName)
{
    QList<NzbFile*> result;
    if (neededBlocks == 0)
        return result;
    quint64 sum = 0;
    for (NzbFile* v : par2Volumes) {
        const QString subject = v->getSubject();
        if (!subject.contains(baseName, Qt::CaseInsensitive))
            continue;
        if (!looksLikeVolume(subject.toUpper(), true) || !v->paused || v->removed)
            continue;
        result.append(v);
        sum += blockCount(subject);
        if (sum >= neededBlocks)
            break;
    }
    return result;
}

// Each call uses up one entry; an empty QFileInfo tells the caller that none are left.
QFileInfo NzbFiles::takeFirstPar2FileInfo()
{
    if (par2FileInfos.isEmpty())
        return QFileInfo();
    return par2FileInfos.takeFirst();
}

// ---- queue record -------------------------------------------------------

void NzbFiles::writeRecord(QDataStream& out) const
{
    // Copied under the lock first, so that mutex is not held while the files are written and their
    // own locks are taken.
    bool allFinished;
    {
        QMutexLocker lock(const_cast<QMutex*>(&mutex));
        allFinished = allFilesFinished;
    }
    // readRecord reads exactly this many files, so the count has to skip the same removed files as
    // the loop below.
    qint32 kept = 0;
    for (const NzbFile* f : files) {
        if (!f->removed)
            ++kept;
    }
    // The order and width of the fields are the format: readRecord has to take them in the same
    // order, and int members are written as qint32 to fix their size.
    out << finished << destinationFolder << tempFolder << title << allFinished << postProcessOk << qint32(id)
        << kept;
    for (NzbFile* f : files) {
        if (f->removed)
            continue;
        // The counters may move under a connection thread: copy them as one.
        QMutexLocker lock(&f->mutex);
        f->writeRecord(out);
    }
    out << keepPar2Files << unrarNotToDo << password << baseDestinationFolder << encryptionDetected
        << encrypted << paused << qint32(missingSegments) << unrarChosen << previewAvailable << useDestination
        << recordSpareText() << decodeInMemory;
}

// Expects an object without files, since the files read are added to the list. The byte counters
// are not among the fields, so computeSizes has to be called afterwards.
void NzbFiles::readRecord(QDataStream& in)
{
    qint32 recordId = 0;
    quint32 count = 0;
    in >> finished >> destinationFolder >> tempFolder >> title >> allFilesFinished >> postProcessOk >>
            recordId >> count;
    id = recordId;
    for (quint32 i = 0; i < count; ++i) {
        // Stops at the end of the data, so a count larger than what is there does not keep the
        // loop running.
        if (in.atEnd() || in.status() != QDataStream::Ok)
            return;
        auto* f = new NzbFile();
        f->readRecord(in);
        // A file read only in part is dropped, while those read before it stay in the list.
        // Nothing is reported here; the caller has to look at the stream's status.
        if (in.status() != QDataStream::Ok) {
            delete f;
            return;
        }
        addFile(f);
    }
    if (in.status() != QDataStream::Ok || in.atEnd())
        return;
    in >> keepPar2Files >> unrarNotToDo >> password >> baseDestinationFolder;
    // The record may end at this or a later check; the members not reached then keep the values
    // they had. A field added to the record belongs at its end, with a check of its own before it.
    if (in.atEnd())
        return;
    in >> encryptionDetected >> encrypted;
    if (in.atEnd())
        return;
    in >> paused;
    if (in.atEnd())
        return;
    // Read through a qint32 to match the width written, then stored in the int member.
    qint32 missing = 0;
    in >> missing >> unrarChosen;
    missingSegments = missing;
    if (in.atEnd())
        return;
    in >> previewAvailable;
    if (in.atEnd())
        return;
    in >> useDestination >> spareText;
    if (in.atEnd())
        return;
    in >> decodeInMemory;
}

QDataStream& operator<<(QDataStream& out, const NzbFiles& nzb)
{
    nzb.writeRecord(out);
    return out;
}

QDataStream& operator>>(QDataStream& in, NzbFiles& nzb)
{
    nzb.readRecord(in);
    return in;
}
