#include "engine/NzbOutputClaims.h"

#include "app/UtilsFilesFolders.h"
#include "engine/NzbFile.h"
#include "engine/NzbSegment.h"

#include <QHash>
#include <QMutexLocker>
#include <QPair>

#include <algorithm>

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

QVector<quint32> NzbOutputClaims::claimNumbers(const QStringList& names, const QVector<qint64>& kept)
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

void NzbOutputClaims::claim(const QList<NzbFile*>& files, QString& spareText)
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

void NzbOutputClaims::restorePlacedParts(const QList<NzbFile*>& files, const QString& spareText)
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

QString NzbOutputClaims::recordSpareText(const QList<NzbFile*>& files, const QString& spareText) const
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

QString NzbOutputClaims::outputName(const NzbFile* file, const QString& posted) const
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
