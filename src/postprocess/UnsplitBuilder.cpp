/*
 * Chooses the joiner for a split set by the name of its first part, "*.001.xtm" for XtremSplit and
 * "*.001" for GenericSplit. The folder calls append every first part found to the caller's list
 * and build the joiner for the head of that list; ThreadUnsplit then works through the rest with
 * setFile().
 */
#include "postprocess/UnsplitBuilder.h"

#include <QDir>
#include <QFileInfo>

#include "postprocess/GenericSplit.h"
#include "postprocess/XtremSplit.h"

QStringList UnsplitBuilder::probe(const QString& folder, const QString& pattern)
{
    QStringList result;
    if (folder.isEmpty())
        return result;
    QDir dir(folder);
    dir.setNameFilters(QStringList() << pattern);
    const QFileInfoList entries = dir.entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& info : entries)
        result.append(info.absoluteFilePath());
    return result;
}

AbstractSplit* UnsplitBuilder::createSplit(QString folder, QStringList& firstParts)
{
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return nullptr;
    // When this finds nothing it has appended nothing, so the generic search starts from an
    // unchanged list. In a folder with both kinds, only the XtremSplit sets are listed.
    if (AbstractSplit* split = createXtremSplit(folder, firstParts))
        return split;
    return createGenericSplit(folder, firstParts);
}

AbstractSplit* UnsplitBuilder::createXtremSplit(QString folder, QStringList& firstParts)
{
    const QStringList found = probe(folder, QStringLiteral("*.001.xtm"));
    firstParts.append(found);
    if (found.isEmpty())
        return nullptr;
    // The head of the whole list, not of found: entries the caller already had come first.
    return new XtremSplit(firstParts.first());
}

AbstractSplit* UnsplitBuilder::createGenericSplit(QString folder, QStringList& firstParts)
{
    const QStringList found = probe(folder, QStringLiteral("*.001"));
    firstParts.append(found);
    if (found.isEmpty())
        return nullptr;
    return new GenericSplit(firstParts.first());
}

AbstractSplit* UnsplitBuilder::createSplitForFirstPart(const QString& path)
{
    const QFileInfo info(path);
    // A folder or a missing path gets no joiner, whatever its name.
    if (!info.isFile())
        return nullptr;
    // The same names, case ignored, as the folder probe's patterns.
    const QString name = info.fileName().toLower();
    if (name.endsWith(QLatin1String(".001.xtm")))
        return new XtremSplit(info.absoluteFilePath());
    if (name.endsWith(QLatin1String(".001")))
        return new GenericSplit(info.absoluteFilePath());
    return nullptr;
}
