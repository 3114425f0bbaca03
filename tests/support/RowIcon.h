#pragma once

#include <QIcon>
#include <QString>

#include "downloads/ui/DownloadListRows.h"

// Whether icon is the download list's icon of that image (the list keeps one
// icon an image, so the cache keys match).
inline bool showsIcon(const QIcon& icon, const QString& path)
{
    return !icon.isNull() && icon.cacheKey() == DownloadListRows::icon(path).cacheKey();
}
