#include "engine/NzbNames.h"

#include "engine/JobJournal.h"
#include "engine/NzbFiles.h"

#include <QFile>

#include <sys/stat.h>

namespace {

// Taken by anything at all, a dangling link included.
bool nameTaken(const QString& path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

void countUp(QHash<QString, int>& set, const QString& key)
{
    ++set[key];
}

template <typename Key>
void countDown(QHash<Key, int>& set, const Key& key)
{
    auto it = set.find(key);
    if (it == set.end())
        return;
    if (--it.value() <= 0)
        set.erase(it);
}

// Numbers are written without leading zeros, and no run of names gets near
// the end of 64 bits.
const int kMaxDigits = 18;

}  // namespace

void NzbNames::lowerHints(QHash<QString, quint64>& hints, const QString& name, const QString& separator)
{
    if (hints.isEmpty())
        return;
    int start = name.size();
    while (start > 0 && name.at(start - 1).isDigit() && name.at(start - 1).unicode() < 128 &&
           name.size() - start < kMaxDigits)
        --start;
    if (start == name.size())
        return;  // no number at its end
    // Every split into base and number: "T12" may be T and 12 or T1 and 2.
    // The base grows by one character a split, in one buffer: thousands of
    // names are given back at once when a queue is cleared.
    QString prefix;
    prefix.reserve(name.size());
    prefix.append(name.constData(), start);
    for (int split = start; split < name.size(); ++split) {
        if (split > start)
            prefix.append(name.at(split - 1));
        if (name.at(split) == QLatin1Char('0') && split + 1 < name.size())
            continue;  // a leading zero: not a number this class wrote
        if (!separator.isEmpty() && !prefix.endsWith(separator))
            continue;
        auto it = hints.find(separator.isEmpty() ? prefix : prefix.left(prefix.size() - separator.size()));
        if (it == hints.end())
            continue;
        const quint64 number = name.midRef(split).toULongLong();
        if (number < it.value())
            it.value() = number;
    }
}

QString NzbNames::uniqueTitle(const QString& title) const
{
    if (!titleTaken(title))
        return title;
    auto it = titleHints.find(title);
    if (it == titleHints.end())
        it = titleHints.insert(title, 1);
    quint64 n = it.value();
    while (titleTaken(title + QString::number(n)))
        ++n;
    it.value() = n;  // every number below is taken
    return title + QString::number(n);
}

int NzbNames::freeRawFolderNumber(const QString& cacheFolder, int first, int fileCount) const
{
    int n = first < 0 ? 0 : first;
    if (n <= rawHint) {
        while (rawNumberTaken(rawHint))
            ++rawHint;
        n = rawHint;
    }
    const int folders = fileCount < 1 ? 1 : fileCount;
    const QString base = cacheFolder + QLatin1Char('/');
    for (;; ++n) {
        if (rawNumberTaken(n))
            continue;
        // A folder left on disk that no listed NZB names (an earlier run,
        // a removal cut short) still holds another NZB's raw articles.
        bool clash = false;
        const QString prefix = base + QString::number(n) + QLatin1Char('-');
        for (int i = 0; i < folders && !clash; ++i)
            clash = nameTaken(prefix + QString::number(i));
        if (!clash)
            return n;
    }
}

QString NzbNames::freeTempFolder(const QString& assigned) const
{
    const int dash = assigned.lastIndexOf(QLatin1Char('-'));
    if (dash < 0)
        return assigned;
    const QString base = assigned.left(dash);
    quint64 n = assigned.midRef(dash + 1).toULongLong();
    auto hint = tempHints.find(base);
    if (hint == tempHints.end())
        hint = tempHints.insert(base, 0);
    if (n <= hint.value()) {
        while (tempFolderTaken(base + QLatin1Char('-') + QString::number(hint.value())))
            ++hint.value();
        n = hint.value();
    }
    for (int tries = 0; tries < 100000; ++tries, ++n) {
        const QString candidate = base + QLatin1Char('-') + QString::number(n);
        // A journal left beside a folder of that name belongs to another job.
        if (tempFolderTaken(candidate) || nameTaken(candidate) || nameTaken(JobJournal::pathFor(candidate)))
            continue;
        return candidate;
    }
    return assigned;
}

void NzbNames::takeTitle(const QString& title)
{
    countUp(titles, title);
}

void NzbNames::releaseTitle(const QString& title)
{
    countDown(titles, title);
    if (!titleTaken(title))
        lowerHints(titleHints, title, QString());
}

void NzbNames::takeRawNumber(int number)
{
    if (number >= 0)
        ++rawNumbers[number];
}

void NzbNames::releaseRawNumber(int number)
{
    countDown(rawNumbers, number);
    if (number >= 0 && !rawNumberTaken(number) && number < rawHint)
        rawHint = number;
}

void NzbNames::takeTempFolder(const QString& folder)
{
    countUp(tempFolders, folder);
}

void NzbNames::releaseTempFolder(const QString& folder)
{
    countDown(tempFolders, folder);
    if (!tempFolderTaken(folder))
        lowerHints(tempHints, folder, QStringLiteral("-"));
}

void NzbNames::take(const NzbFiles* nzb)
{
    if (!nzb || byNzb.contains(nzb))
        return;
    Entry entry;
    entry.title = nzb->title;
    entry.titleHeld = true;
    entry.rawNumber = nzb->getRawFolderNumber();
    entry.tempFolder = nzb->tempFolder;
    takeTitle(entry.title);
    takeRawNumber(entry.rawNumber);
    takeTempFolder(entry.tempFolder);
    byNzb.insert(nzb, entry);
}

void NzbNames::releaseTitle(const NzbFiles* nzb)
{
    auto it = byNzb.find(nzb);
    if (it == byNzb.end() || !it->titleHeld)
        return;
    it->titleHeld = false;
    releaseTitle(it->title);
}

void NzbNames::retitle(const NzbFiles* nzb)
{
    auto it = byNzb.find(nzb);
    if (it == byNzb.end() || !it->titleHeld || it->title == nzb->title)
        return;
    releaseTitle(it->title);
    it->title = nzb->title;
    takeTitle(it->title);
}

void NzbNames::release(const NzbFiles* nzb)
{
    auto it = byNzb.find(nzb);
    if (it == byNzb.end())
        return;
    const Entry entry = it.value();
    byNzb.erase(it);
    if (entry.titleHeld)
        releaseTitle(entry.title);
    releaseRawNumber(entry.rawNumber);
    releaseTempFolder(entry.tempFolder);
}
