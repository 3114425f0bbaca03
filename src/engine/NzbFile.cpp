/*
 * Keeps the articles of one posted file sorted by number and follows them from adding to decoding.
 * addSegment builds the vector and the total size; addDownloadedSegment then counts finished
 * articles until the file is marked downloaded, and settleDownloadState works out that count anew
 * after a record is read. Meanwhile notePostedPart gathers where article data went, by the
 * article's index in the vector, and takePostedVerdict takes it out once. mutex guards the
 * counters and the gathered data but not the vector, so articles must not be added while other
 * threads report.
 */
#include "engine/NzbFile.h"

#include "engine/NzbFiles.h"
#include "engine/NzbSegment.h"
#include "engine/SafeNames.h"

#include <QDataStream>
#include <QLocale>

#include <algorithm>

NzbFile::NzbFile(QObject* parent) : QObject(parent) {}

NzbFile::~NzbFile()
{
    qDeleteAll(segments);
}

void NzbFile::setSubject(const QString& text)
{
    subject = text.trimmed();
}

// The date is text holding Unix seconds, read as an unsigned 32-bit number. Text that is no such
// number gives 0, the start of 1970 in UTC.
QDateTime NzbFile::getDateTime() const
{
    return QDateTime::fromSecsSinceEpoch(static_cast<qint64>(date.toUInt(nullptr, 10)), Qt::LocalTime);
}

QString NzbFile::getDateText() const
{
    return QLocale::system().toString(getDateTime(), QLocale::ShortFormat);
}

QString NzbFile::getAgeText() const
{
    return getAgeText(QDateTime::currentDateTimeUtc());
}

QString NzbFile::getAgeText(const QDateTime& nowUtc) const
{
    // daysTo counts calendar dates, not spans of 24 hours, so a post a few hours old can already
    // read "(1 day)". A date in the future just loses its sign.
    qint64 days = getDateTime().daysTo(nowUtc);
    if (days < 0)
        days = -days;
    return tr("(") + QString::number(days) + (days >= 2 ? tr(" days)") : tr(" day)"));
}

QString NzbFile::getGroup(int index) const
{
    if (index < 0 || index >= groups.size())
        return QString();
    return groups.at(index);
}

// When the number isn't held, the result is the place where it would be inserted: with 1, 2 and 5
// held, 4 gives index 2 and 9 gives index 3, both with found false.
int NzbFile::indexOf(int number, bool* found) const
{
    auto it = std::lower_bound(segments.cbegin(), segments.cend(), number,
                               [](const NzbSegment* s, int n) { return s->getNumberValue() < n; });
    *found = it != segments.cend() && (*it)->getNumberValue() == number;
    return static_cast<int>(it - segments.cbegin());
}

NzbSegment* NzbFile::getSegment(int number) const
{
    if (number < 0)
        return nullptr;
    bool found = false;
    const int i = indexOf(number, &found);
    return found ? segments.at(i) : nullptr;
}

// The segment needs its number before it comes here, as its place follows from it. If the number
// is already held, the earlier article stays, takes over the new one's message ids as
// alternatives, and the new one is deleted, so the caller must not use the pointer afterwards;
// totalSize doesn't change then.
void NzbFile::addSegment(NzbSegment* segment)
{
    if (!segment)
        return;
    const int k = segment->getNumberValue();
    segment->setNzbFile(this);
    if (segments.isEmpty() || segments.constLast()->getNumberValue() < k) {
        segments.append(segment);
        totalSize += segment->getBytesValue();
        return;
    }
    bool found = false;
    const int i = indexOf(k, &found);
    if (found) {
        NzbSegment* kept = segments.at(i);
        // The same object added twice must not reach the delete below, which would leave a
        // dangling pointer in the vector.
        if (kept == segment)
            return;
        // Another entry for the same article: one of them may never have
        // been posted, so it is tried when the first is missing.
        if (!segment->getMessageId().isEmpty() && segment->getMessageId() != kept->getMessageId() &&
            !kept->alternativeIds.contains(segment->getMessageId()))
            kept->alternativeIds.append(segment->getMessageId());
        for (const QString& id : qAsConst(segment->alternativeIds))
            if (id != kept->getMessageId() && !kept->alternativeIds.contains(id))
                kept->alternativeIds.append(id);
        delete segment;
        return;
    } else {
        segments.insert(i, segment);
    }
    totalSize += segment->getBytesValue();
}

QList<NzbSegment*> NzbFile::getOrderedSegments() const
{
    QList<NzbSegment*> list;
    list.reserve(segments.size());
    for (NzbSegment* s : segments)
        list.append(s);
    return list;
}

// The file's own sum stops at totalSize: with 900 of 1000 counted, 200 more give 1000. The owner
// is called with mutex held, and QMutex isn't recursive, so that call must not come back to a
// method that locks it.
void NzbFile::addDownloadedSegment(quint64 bytes)
{
    QMutexLocker lock(&mutex);
    ++countedSegments;
    if (nzbFiles)
        nzbFiles->addDownloadedBytes(bytes);
    const quint64 sum = downloadedBytes + bytes;
    // Guard the sum against wrapping before it is capped.
    downloadedBytes = (sum < downloadedBytes || sum > totalSize) ? totalSize : sum;
    if (countedSegments >= segments.size())
        downloaded = true;
}

void NzbFile::setDecoded(bool value)
{
    decoded = value;
    if (nzbFiles)
        nzbFiles->updateFinishedFlag();
}

bool NzbFile::isClean() const
{
    if (!problems.isEmpty())
        return false;
    for (const NzbSegment* s : segments)
        if (s->isMissing() || s->isFailed())
            return false;
    return true;
}

// The number finds the place and the pointer confirms it, so null or another object with the same
// number is ignored. The first article to report creates the store.
void NzbFile::notePostedPart(const NzbSegment* segment, quint64 statedSize, quint64 begin, quint64 bytes)
{
    bool found = false;
    const int index = segment ? indexOf(segment->getNumberValue(), &found) : -1;
    if (!found || segments.at(index) != segment)
        return;
    QMutexLocker lock(&mutex);
    if (!posted)
        posted = std::make_unique<PostedSize>(segments.size());
    posted->add(index, statedSize, begin, bytes);
    postedHeld.store(true);
}

// Moves the store out under the lock and works out the verdict without it. A second call, or a
// store whose articles() differs from the number held, gives a default Result.
PostedSize::Result NzbFile::takePostedVerdict(qint64 writtenLength)
{
    std::unique_ptr<PostedSize> taken;
    {
        QMutexLocker lock(&mutex);
        taken = std::move(posted);
        postedHeld.store(false);
    }
    return taken && taken->articles() == segments.size() ? taken->verdict(writtenLength)
                                                         : PostedSize::Result();
}

QString NzbFile::placedText() const
{
    if (!postedHeld.load())
        return QString();
    // posted is tested again under the lock, since takePostedVerdict may have emptied it after the
    // first look.
    QMutexLocker lock(const_cast<QMutex*>(&mutex));
    return posted ? posted->placedText() : QString();
}

// The articles and their states must be in place first, as they decide which entries are taken
// back. If articles have already reported anew, their store is kept and the restored one dropped.
void NzbFile::restorePlaced(const QString& text)
{
    if (text.isEmpty())
        return;
    // Only what was written before: an article fetched again tells anew.
    const auto written = [this](int index) {
        const NzbSegment* s = segments.at(index);
        return s->isDownloaded() && !s->isFailed() && !s->isMissing();
    };
    auto restored = std::make_unique<PostedSize>(segments.size());
    if (!restored->addPlaced(text, written))
        return;
    QMutexLocker lock(&mutex);
    if (!posted)
        posted = std::move(restored);
    postedHeld.store(true);
}

void NzbFile::resetDownload()
{
    problems.clear();
    int wasMissing = 0;
    // Missing articles are counted before resetState, so the owner's count can be lowered by this
    // file's share.
    for (NzbSegment* s : segments) {
        wasMissing += s->isMissing() ? 1 : 0;
        s->resetState();
    }
    // What goes missing this time is counted again.
    if (nzbFiles)
        nzbFiles->missingSegments = qMax(0, nzbFiles->missingSegments - wasMissing);
    {
        // The lock covers only this block, so the calls to the owner below run without it.
        QMutexLocker lock(&mutex);
        posted.reset();
        postedHeld.store(false);
        countedSegments = 0;
        downloadedBytes = 0;
        downloaded = false;
    }
    paused = false;
    if (nzbFiles)
        nzbFiles->removeDownloadedBytes(totalSize);
    setDecoded(false);
}

// With the folder "/t", NZB number 3 and file index 12, the articles share "/t/3-12".
void NzbFile::setSegmentsTempPaths(const QString& folder, int nzbNumber, int fileIndex)
{
    // One shared text for the folder of every article of the file; the
    // article paths are derived from it and the article number as an integer,
    // so no text from the NZB reaches a path.
    const QString fileFolder = folder + QLatin1Char('/') + QString::number(nzbNumber) + QLatin1Char('-') +
                               QString::number(fileIndex);
    for (NzbSegment* s : segments) {
        s->tempFolder = fileFolder;
        s->tempPathDerived = true;
        s->tempFilePath = QString();
    }
}

QString NzbFile::subjectOutputName() const
{
    return SafeNames::safeComponent(SafeNames::subjectName(subject));
}

QString NzbFile::outputName(const QString& posted) const
{
    const NzbFiles* nzb = nzbFiles;
    return nzb ? nzb->claimedOutputName(this, posted) : posted;
}

// readRecord must read the same fields in the same order and widths. totalSize isn't written,
// because addSegment adds it up again on reading.
void NzbFile::writeRecord(QDataStream& out) const
{
    out << poster << subject << date << qint32(countedSegments) << downloaded << decoded << paused << groups
        << qint64(downloadedBytes) << qint32(segments.size());
    for (const NzbSegment* s : segments)
        s->writeRecord(out);
}

// Meant for a file without articles, since those read are added to the ones held. If the fields
// can't be read it returns before any article; a record cut short later keeps the articles read
// whole.
void NzbFile::readRecord(QDataStream& in)
{
    qint32 counted = 0;
    qint64 bytes = 0;
    qint32 count = 0;
    in >> poster >> subject >> date >> counted >> downloaded >> decoded >> paused >> groups >> bytes >> count;
    countedSegments = counted;
    downloadedBytes = static_cast<quint64>(bytes);
    if (in.status() != QDataStream::Ok || count < 0)
        return;
    // Never trust a count to size anything: a record that ends early stops
    // the loop through the stream status.
    QString sharedFolder;
    for (qint32 i = 0; i < count; ++i) {
        if (in.atEnd() || in.status() != QDataStream::Ok)
            break;
        auto* s = new NzbSegment();
        s->readRecord(in);
        if (in.status() != QDataStream::Ok) {
            delete s;
            break;
        }
        // Keep one copy of the folder text for all articles of the file.
        if (s->tempFolder == sharedFolder)
            s->tempFolder = sharedFolder;
        else
            sharedFolder = s->tempFolder;
        addSegment(s);
    }
    settleDownloadState();
}

// The count is replaced, not added to, so calling this again does no harm. downloaded is only
// raised here, never cleared, and a file without articles keeps the flag it had.
void NzbFile::settleDownloadState()
{
    int finished = 0;
    for (NzbSegment* s : qAsConst(segments)) {
        if (s->downloaded || s->spare || s->failed || s->missing) {
            // Counted once: a failed one fetched again after a restart
            // must not count twice.
            s->counted = true;
            ++finished;
        }
    }
    QMutexLocker lock(&mutex);
    countedSegments = finished;
    // Without this, a file whose every segment was done before a crash
    // would never be decoded: nothing is left to fetch for it.
    if (!segments.isEmpty() && finished >= segments.size())
        downloaded = true;
}

QDataStream& operator<<(QDataStream& out, const NzbFile& file)
{
    file.writeRecord(out);
    return out;
}

QDataStream& operator>>(QDataStream& in, NzbFile& file)
{
    file.readRecord(in);
    return in;
}
