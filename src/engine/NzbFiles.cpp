#include "engine/NzbFiles.h"

#include "app/UtilsFilesFolders.h"
#include "engine/MissingSlices.h"
#include "engine/NzbFile.h"
#include "engine/NzbSegment.h"
#include "engine/SafeNames.h"

#include <QDataStream>
#include <QDir>
#include <QRegularExpression>

#include <algorithm>

NzbFiles::NzbFiles(QObject* parent) : QObject(parent) {}

NzbFiles::~NzbFiles()
{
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
    for (const NzbSegment* s : file->segmentsByNumber()) {
        auto* c = new NzbSegment();
        c->setBytes(s->getBytes());
        c->setNumber(s->getNumber());
        c->setMessageId(s->getMessageId());
        copy->addSegment(c);
    }
    files.append(copy);
}

namespace {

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
        if (segments.isEmpty() || segments.first()->getMessageId().isEmpty()) {
            kept.append(file);
            continue;
        }
        QVector<const NzbFile*>& alike = byFirstId[segments.first()->getMessageId()];
        const bool repeated = std::any_of(alike.cbegin(), alike.cend(),
                                          [file](const NzbFile* other) { return sameArticles(other, file); });
        if (!repeated) {
            alike.append(file);
            kept.append(file);
            continue;
        }
        dropped.append(file->getSubject());
        par2Volumes.removeAll(file);
        delete file;
    }
    files = kept;
    return dropped;
}

namespace {

bool isSelected(const NzbFile* f, const QList<QTreeWidgetItem*>& rows)
{
    return f->treeItem && rows.contains(f->treeItem);
}

}  // namespace

void NzbFiles::moveTop(const QList<QTreeWidgetItem*>& rows)
{
    int t = 0;
    for (int j = 0; j < files.size(); ++j) {
        if (isSelected(files.at(j), rows)) {
            files.move(j, t);
            ++t;
        }
    }
}

void NzbFiles::moveBottom(const QList<QTreeWidgetItem*>& rows)
{
    int t = files.size() - 1;
    for (int j = files.size() - 1; j >= 0; --j) {
        if (isSelected(files.at(j), rows)) {
            files.move(j, t);
            --t;
        }
    }
}

void NzbFiles::moveUp(const QList<QTreeWidgetItem*>& rows)
{
    for (int j = 1; j < files.size(); ++j) {
        if (isSelected(files.at(j), rows))
            files.move(j, j - 1);
    }
}

void NzbFiles::moveDown(const QList<QTreeWidgetItem*>& rows)
{
    for (int j = files.size() - 2; j >= 0; --j) {
        if (isSelected(files.at(j), rows))
            files.move(j, j + 1);
    }
}

void NzbFiles::addToSizeToDownload(const QList<NzbFile*>& list)
{
    QMutexLocker lock(&mutex);
    for (const NzbFile* f : list) {
        if (f)
            bytesToDownload += f->totalSize;
    }
}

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

void NzbFiles::removeDownloadedBytes(quint64 bytes)
{
    QMutexLocker lock(&mutex);
    downloadedBytes -= bytes;
}

void NzbFiles::updateFinishedFlag()
{
    QMutexLocker lock(&mutex);
    if (downloadedBytes >= bytesToDownload)
        downloadedBytes = bytesToDownload;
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

namespace {

// The number of the raw article folder ("<nzb>-<file>") a file was given
// when its NZB was built; -1 when it has none.
int rawFileIndex(const NzbFile* file)
{
    const QVector<NzbSegment*>& segments = file->segmentsByNumber();
    if (segments.isEmpty())
        return -1;
    const QString folder = segments.first()->getTempFolder();
    const int dash = folder.lastIndexOf(QLatin1Char('-'));
    if (dash < 0 || folder.indexOf(QLatin1Char('/'), dash) >= 0)
        return -1;
    bool ok = false;
    const int index = folder.midRef(dash + 1).toInt(&ok, 10);
    return ok && index >= 0 ? index : -1;
}

// What the record keeps for the files' output, in its spare text (which
// nothing else sets): the tag, then for each file (by its raw folder index)
// "<index>=<n>", the collision number it took; "<index>~<n>~<name>", a name
// its articles' headers gave (percent-encoded) and the number it took; and
// "<index>@<runs>", where its articles decoded in memory put their data
// (PostedSize::placedText). A file removed from the list leaves the record,
// and without these the next start could give its name to a file whose
// parts were already written under another, or miss a hole in a file.
const QLatin1String kClaimsTag("output-names:");

struct RecordNotes
{
    QHash<int, quint32> claims;
    QHash<int, QVector<QPair<QString, quint32>>> headerNames;
    QHash<int, QString> placed;
};

bool readNumber(const QStringRef& text, quint32 lowest, quint32* number)
{
    bool ok = false;
    const uint n = text.toUInt(&ok, 10);
    if (!ok || n < lowest || n > 1000000)
        return false;
    *number = n;
    return true;
}

bool readNotes(const QString& text, RecordNotes* notes)
{
    if (!text.startsWith(kClaimsTag))
        return false;
    const QVector<QStringRef> entries =
            text.midRef(kClaimsTag.size()).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    bool namesSound = true;
    for (const QStringRef& entry : entries) {
        int mark = 0;
        while (mark < entry.size() && entry.at(mark).isDigit())
            ++mark;
        if (mark == entry.size())
            mark = -1;
        bool indexOk = false;
        const int index = mark > 0 ? entry.left(mark).toInt(&indexOk, 10) : -1;
        if (!indexOk || index < 0) {
            namesSound = false;
            continue;
        }
        const QChar kind = entry.at(mark);
        const QStringRef rest = entry.mid(mark + 1);
        if (kind == QLatin1Char('@')) {
            // Checked where it is taken back; a damaged one leaves its file
            // as if nothing were kept for it.
            notes->placed.insert(index, rest.toString());
            continue;
        }
        quint32 number = 0;
        if (kind == QLatin1Char('=')) {
            if (!readNumber(rest, 1, &number))
                namesSound = false;
            else
                notes->claims.insert(index, number);
            continue;
        }
        const int tilde = kind == QLatin1Char('~') ? rest.indexOf(QLatin1Char('~')) : -1;
        const QString name =
                tilde > 0 ? QString::fromUtf8(QByteArray::fromPercentEncoding(rest.mid(tilde + 1).toLatin1()))
                          : QString();
        if (tilde <= 0 || !readNumber(rest.left(tilde), 0, &number) || name.isEmpty())
            namesSound = false;
        else
            notes->headerNames[index].append({name, number});
    }
    // A damaged text gives no names at all: they are made afresh.
    if (!namesSound) {
        notes->claims.clear();
        notes->headerNames.clear();
    }
    return namesSound;
}

}  // namespace

QVector<quint32> NzbFiles::claimNumbers(const QStringList& names)
{
    return claimNumbers(names, {});
}

QVector<quint32> NzbFiles::claimNumbers(const QStringList& names, const QVector<qint64>& kept)
{
    QVector<quint32> numbers(names.size(), 0);
    // Every posted name is held first: a later file keeps its own name
    // even when an earlier duplicate's collision name would be it.
    QSet<QString> held;
    held.reserve(names.size() * 2);
    for (const QString& name : names)
        held.insert(name.toLower());
    QSet<QString> taken;
    if (!kept.isEmpty()) {
        for (int i = 0; i < names.size() && i < kept.size(); ++i) {
            const QString key = names.at(i).toLower();
            if (key.isEmpty() || kept.at(i) < 0)
                continue;
            const quint32 n = quint32(kept.at(i));
            const QString name = n == 0 ? key : UtilsFilesFolders::collisionName(key, n);
            // Names that clash cannot have been given: all are made afresh.
            if (taken.contains(name))
                return claimNumbers(names, {});
            taken.insert(name);
            held.insert(name);
            numbers[i] = n;
        }
    }
    QHash<QString, quint32> next;  // per name, every number below is held
    for (int i = 0; i < names.size(); ++i) {
        const QString key = names.at(i).toLower();
        if (key.isEmpty() || (i < kept.size() && kept.at(i) >= 0))
            continue;
        if (!taken.contains(key)) {
            taken.insert(key);
            continue;
        }
        quint32& n = next[key];
        if (n == 0)
            n = 1;
        while (held.contains(UtilsFilesFolders::collisionName(key, n)))
            ++n;
        held.insert(UtilsFilesFolders::collisionName(key, n));
        taken.insert(UtilsFilesFolders::collisionName(key, n));
        numbers[i] = n++;
    }
    return numbers;
}

void NzbFiles::claimOutputNames()
{
    if (namesClaimed)
        return;
    QVector<int> order(files.size());
    QVector<int> rawIndex(files.size());
    for (int i = 0; i < files.size(); ++i) {
        order[i] = i;
        rawIndex[i] = rawFileIndex(files.at(i));
    }
    // Files without a raw folder (none to download) come after, in list order.
    std::stable_sort(order.begin(), order.end(),
                     [&rawIndex](int a, int b) { return uint(rawIndex.at(a)) < uint(rawIndex.at(b)); });
    QStringList names;
    names.reserve(files.size());
    for (int i : qAsConst(order))
        names.append(files.at(i)->subjectOutputName());
    // Read back from the record: each file keeps the number it was given
    // (none where its folder is not listed), whatever files left since.
    RecordNotes notes;
    const bool restored = readNotes(spareText, &notes);
    QVector<qint64> kept;
    if (restored) {
        kept.fill(-1, order.size());
        for (int k = 0; k < order.size(); ++k) {
            const int raw = rawIndex.at(order.at(k));
            if (raw >= 0)
                kept[k] = notes.claims.value(raw, 0);
        }
    }
    const QVector<quint32> numbers = claimNumbers(names, kept);
    claimedFiles.clear();
    claimedFiles.reserve(files.size());
    claimedNames.clear();
    QString claims;
    for (int k = 0; k < order.size(); ++k) {
        NzbFile* file = files.at(order.at(k));
        const QString& name = names.at(k);
        file->claimIndex = k;
        file->claimedName = name;
        file->claimNumber = numbers.at(k);
        const QString taken =
                numbers.at(k) == 0 ? name : UtilsFilesFolders::collisionName(name, numbers.at(k));
        claimedFiles.append({name.toLower(), file->getSubject()});
        if (!taken.isEmpty())
            claimedNames.insert(taken.toLower());
        if (numbers.at(k) > 0 && rawIndex.at(order.at(k)) >= 0)
            claims += QStringLiteral(" %1=%2").arg(rawIndex.at(order.at(k))).arg(numbers.at(k));
    }
    // The names its headers gave before keep theirs, and hold them against
    // the names other files' headers give.
    for (int k = 0; k < order.size() && restored; ++k) {
        NzbFile* file = files.at(order.at(k));
        const int raw = rawIndex.at(order.at(k));
        if (raw < 0 || file->removed)
            continue;
        QMutexLocker lock(&file->outputNamesMutex);
        for (const QPair<QString, quint32>& given : notes.headerNames.value(raw)) {
            file->outputNames.insert(given.first, given.second);
            if (given.second > 0)
                file->numberedNames.store(true);
            claimedNames.insert((given.second == 0
                                         ? given.first
                                         : UtilsFilesFolders::collisionName(given.first, given.second))
                                        .toLower());
        }
    }
    // Written with the NZB's next record (recordSpareText adds what the
    // articles give later); an NZB without collisions and without such a
    // text keeps its text as it was.
    if (spareText.startsWith(kClaimsTag) || (spareText.isEmpty() && !claims.isEmpty()))
        spareText = kClaimsTag + claims;
    namesClaimed = true;
}

void NzbFiles::restorePlacedParts()
{
    RecordNotes notes;
    readNotes(spareText, &notes);
    if (notes.placed.isEmpty())
        return;
    for (NzbFile* file : qAsConst(files)) {
        const int raw = rawFileIndex(file);
        if (raw >= 0 && !file->removed)
            file->restorePlaced(notes.placed.value(raw));
    }
}

QString NzbFiles::recordSpareText() const
{
    // Before the claim nothing was added: the text read back stays whole.
    if (!namesClaimed || !(spareText.isEmpty() || spareText.startsWith(kClaimsTag)))
        return spareText;
    QString text = spareText.isEmpty() ? QString(kClaimsTag) : spareText;
    const int bare = text.size();
    for (const NzbFile* file : files) {
        if (file->removed)
            continue;
        // Only the names that took a collision number: one that kept its
        // own is given it again, as the files holding names only go.
        QVector<QPair<QString, quint32>> given;
        if (file->numberedNames.load()) {
            QMutexLocker lock(&file->outputNamesMutex);
            for (auto it = file->outputNames.cbegin(); it != file->outputNames.cend(); ++it) {
                if (it.value() > 0)
                    given.append({it.key(), it.value()});
            }
        }
        const QString placed = file->placedText();
        const int raw = given.isEmpty() && placed.isEmpty() ? -1 : rawFileIndex(file);
        if (raw < 0)
            continue;
        std::sort(given.begin(), given.end());
        for (const QPair<QString, quint32>& g : qAsConst(given))
            text += QStringLiteral(" %1~%2~%3")
                            .arg(raw)
                            .arg(g.second)
                            .arg(QString::fromLatin1(g.first.toUtf8().toPercentEncoding()));
        if (!placed.isEmpty())
            text += QStringLiteral(" %1@%2").arg(raw).arg(placed);
    }
    return spareText.isEmpty() && text.size() == bare ? spareText : text;
}

QString NzbFiles::claimedOutputName(const NzbFile* file, const QString& posted) const
{
    if (!namesClaimed || !file || posted.isEmpty())
        return posted;
    if (!file->claimedName.isEmpty() && posted.compare(file->claimedName, Qt::CaseInsensitive) == 0)
        return file->claimNumber == 0 ? posted : UtilsFilesFolders::collisionName(posted, file->claimNumber);
    QMutexLocker lock(&file->outputNamesMutex);
    const auto known = file->outputNames.constFind(posted);
    if (known != file->outputNames.constEnd())
        return known.value() == 0 ? posted : UtilsFilesFolders::collisionName(posted, known.value());
    // A name its subject does not give (a header's name its subject holds):
    // every earlier file whose subject holds that name may come to it too,
    // so this one takes the name after theirs in the run of collision
    // names, passing over every name a file claimed.
    const QString key = posted.toLower();
    const int before = file->claimIndex < 0 ? claimedFiles.size() : file->claimIndex;
    int ahead = 0;
    for (int k = 0; k < before; ++k) {
        const ClaimedFile& other = claimedFiles.at(k);
        if (other.name != key && other.subject.contains(posted, Qt::CaseInsensitive))
            ++ahead;
    }
    QString name = posted;
    quint32 taken = 0;
    for (quint32 n = 1;; ++n) {
        if (!claimedNames.contains(name.toLower()) && ahead-- == 0)
            break;
        name = UtilsFilesFolders::collisionName(posted, n);
        taken = n;
    }
    file->outputNames.insert(posted, taken);
    if (taken > 0)
        file->numberedNames.store(true);
    return name;
}

namespace {

QString cutAndClean(QString name)
{
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0)
        name = name.left(dot);
    name = SafeNames::cleanFileName(name);
    return name.left(50).trimmed();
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
    if (onlyWhenDotted && !name.contains(QLatin1Char('.')))
        return name;
    return cutAndClean(name);
}

void NzbFiles::setDestinationFolder(const QString& folder, bool addTitle)
{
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
    const quint64 last = static_cast<quint64>(firstNumber) + 100;
    for (; k < last; ++k) {
        if (!QDir(tempFolder + QLatin1Char('-') + QString::number(k)).exists())
            break;
    }
    tempFolder += QLatin1Char('-') + QString::number(k);
}

void NzbFiles::setTempPaths(const QString& folder, int nzbNumber)
{
    for (int i = 0; i < files.size(); ++i)
        files.at(i)->setSegmentsTempPaths(folder, nzbNumber, i);
}

int NzbFiles::getRawFolderNumber() const
{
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

// ---- NZB writer -------------------------------------------------------

namespace {

// Appends text escaped for XML in ISO 8859-1: characters outside Latin-1
// become character references so that they survive a read of the output.
void appendEscaped(QByteArray& out, const QString& text, bool attribute)
{
    const int n = text.size();
    const QChar* c = text.constData();
    for (int i = 0; i < n; ++i) {
        uint u = c[i].unicode();
        switch (u) {
        case '<':
            out += "&lt;";
            continue;
        case '>':
            out += "&gt;";
            continue;
        case '&':
            out += "&amp;";
            continue;
        case '"':
            if (attribute) {
                out += "&quot;";
                continue;
            }
            break;
        case '\t':
        case '\n':
            // Attribute values have their white space normalised on reading.
            if (attribute) {
                out += "&#";
                out += QByteArray::number(u);
                out += ';';
                continue;
            }
            break;
        case '\r':
            // A raw CR is read back as LF, in text as in attributes.
            out += "&#13;";
            continue;
        default:
            break;
        }
        if (c[i].isHighSurrogate() && i + 1 < n && c[i + 1].isLowSurrogate()) {
            u = QChar::surrogateToUcs4(c[i], c[i + 1]);
            ++i;
        }
        if (u < 0x20 && u != '\t' && u != '\n' && u != '\r')
            continue;  // not representable in XML 1.0
        if ((u >= 0xD800 && u <= 0xDFFF) || u == 0xFFFE || u == 0xFFFF)
            continue;  // lone surrogates and non-characters
        if (u <= 0xFF)
            out += static_cast<char>(u);
        else {
            out += "&#";
            out += QByteArray::number(u);
            out += ';';
        }
    }
}

}  // namespace

void NzbFiles::writeNzb(QByteArray* out) const
{
    if (!out)
        return;
    QByteArray& o = *out;
    o += "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
         "<!DOCTYPE nzb PUBLIC \"-//newzBin//DTD NZB 1.0//EN\" "
         "\"http://www.newzbin.com/DTD/nzb/nzb-1.0.dtd\">\n"
         "<!-- NZB Generated by Gravelwick+ -->\n"
         "<nzb xmlns=\"http://www.newzbin.com/DTD/2003/nzb\">\n";
    for (const NzbFile* f : files) {
        if (f->removed)
            continue;
        o += "    <file poster=\"";
        appendEscaped(o, f->poster, true);
        o += "\" date=\"";
        appendEscaped(o, f->date, true);
        o += "\" subject=\"";
        appendEscaped(o, f->subject, true);
        o += "\">\n        <groups>\n";
        for (const QString& g : f->groups) {
            o += "            <group>";
            appendEscaped(o, g, false);
            o += "</group>\n";
        }
        o += "        </groups>\n        <segments>\n";
        for (const NzbSegment* s : f->segmentsByNumber()) {
            // An article listed more than once keeps all its entries.
            for (const QString& id : QStringList{s->getMessageId()} + s->alternativeIds) {
                o += "            <segment bytes=\"";
                appendEscaped(o, s->getBytes(), true);
                o += "\" number=\"";
                appendEscaped(o, s->getNumber(), true);
                o += "\">";
                appendEscaped(o, id, false);
                o += "</segment>\n";
            }
        }
        o += "        </segments>\n    </file>\n";
    }
    o += "</nzb>\n";
}

// ---- PAR2 volume bookkeeping -------------------------------------------

namespace {

const QRegularExpression& par2Pattern()
{
    static const QRegularExpression re(QStringLiteral("^(.+)\\.PAR2$"),
                                       QRegularExpression::CaseInsensitiveOption |
                                               QRegularExpression::DotMatchesEverythingOption);
    return re;
}

const QRegularExpression& volumePattern()
{
    static const QRegularExpression re(QStringLiteral("^(.+)\\.VOL(\\d+)\\+(\\d+)\\.PAR2$"),
                                       QRegularExpression::CaseInsensitiveOption |
                                               QRegularExpression::DotMatchesEverythingOption);
    return re;
}

bool looksLikeVolume(const QString& upper, bool withPlus)
{
    return upper.contains(QLatin1String(".PAR2")) && upper.contains(QLatin1String(".VOL")) &&
           (!withPlus || upper.contains(QLatin1Char('+')));
}

quint64 blockCount(const QString& text)
{
    const QString up = text.toUpper();
    const int plus = up.lastIndexOf(QLatin1Char('+'));
    const int par2 = up.indexOf(QLatin1String(".PAR2"));
    if (plus < 0 || par2 <= plus)
        return 0;
    return up.mid(plus + 1, par2 - plus - 1).toULongLong(nullptr, 10);
}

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

bool NzbFiles::rarFilesFirst(const NzbFile* a, const NzbFile* b)
{
    const bool aRar = a->getSubject().toUpper().contains(QLatin1String(".RAR"));
    const bool bRar = b->getSubject().toUpper().contains(QLatin1String(".RAR"));
    if (aRar != bRar)
        return aRar;
    return a->getSubject() < b->getSubject();
}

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
    std::stable_sort(par2Volumes.begin(), par2Volumes.end(), bySize);
    if (mainFiles.isEmpty() && !par2Volumes.isEmpty())
        mainFiles.append(par2Volumes.takeFirst());

    QList<NzbFile*> order = mainFiles;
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

    QMutexLocker lock(&mutex);
    if (pauseVolumes) {
        bool allPaused = !order.isEmpty();
        for (const NzbFile* f : order) {
            if (!f->paused) {
                allPaused = false;
                break;
            }
        }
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

void NzbFiles::buildPar2VolumesList()
{
    par2Volumes.clear();
    for (NzbFile* f : files) {
        if (looksLikeVolume(f->getSubject().toUpper(), false))
            par2Volumes.append(f);
    }
    std::stable_sort(par2Volumes.begin(), par2Volumes.end(), bySize);
}

QList<NzbFile*> NzbFiles::selectPar2VolumesForMissingSegments(const QString& fileSubject)
{
    quint64 available = 0;
    QList<NzbFile*> candidates;
    for (NzbFile* v : par2Volumes) {
        if (v->removed || !looksLikeVolume(v->getSubject().toUpper(), true))
            continue;
        const QString name = SafeNames::subjectName(v->getSubject());
        if (!fileSubject.contains(volumeBaseName(name), Qt::CaseInsensitive))
            continue;
        if (v->paused)
            candidates.append(v);
        else
            available += blockCount(name);
    }
    const quint64 needed = missingSlices();
    QList<NzbFile*> result;
    if (available >= needed)
        return result;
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
        QMutexLocker lock(&layoutMutex);
        sliceSize = par2SliceSize;
        lengths = par2FileLengths;
    }
    if (sliceSize == 0)
        return least;
    quint64 slices = 0;
    for (const NzbFile* f : files) {
        const QVector<NzbSegment*>& segments = f->segmentsByNumber();
        QVector<quint64> sizes;
        sizes.reserve(segments.size());
        QVector<int> missing;
        for (const NzbSegment* s : segments) {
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
    return std::max(least, slices);
}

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

QFileInfo NzbFiles::takeFirstPar2FileInfo()
{
    if (par2FileInfos.isEmpty())
        return QFileInfo();
    return par2FileInfos.takeFirst();
}

// ---- queue record -------------------------------------------------------

void NzbFiles::writeRecord(QDataStream& out) const
{
    bool allFinished;
    {
        QMutexLocker lock(const_cast<QMutex*>(&mutex));
        allFinished = allFilesFinished;
    }
    qint32 kept = 0;
    for (const NzbFile* f : files) {
        if (!f->removed)
            ++kept;
    }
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

void NzbFiles::readRecord(QDataStream& in)
{
    qint32 recordId = 0;
    quint32 count = 0;
    in >> finished >> destinationFolder >> tempFolder >> title >> allFilesFinished >> postProcessOk >>
            recordId >> count;
    id = recordId;
    for (quint32 i = 0; i < count; ++i) {
        if (in.atEnd() || in.status() != QDataStream::Ok)
            return;
        auto* f = new NzbFile();
        f->readRecord(in);
        if (in.status() != QDataStream::Ok) {
            delete f;
            return;
        }
        addFile(f);
    }
    if (in.status() != QDataStream::Ok || in.atEnd())
        return;
    in >> keepPar2Files >> unrarNotToDo >> password >> baseDestinationFolder;
    if (in.atEnd())
        return;
    in >> encryptionDetected >> encrypted;
    if (in.atEnd())
        return;
    in >> paused;
    if (in.atEnd())
        return;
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
