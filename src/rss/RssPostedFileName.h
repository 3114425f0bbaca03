#pragma once

#include <QString>

// The two listing sites whose feeds name the posted file in an item's
// description, between a French label and a line break.
class RssPostedFileName
{
public:
    // The file name an item of the feed at feedUrl gives; empty for other
    // feeds and for descriptions that do not give one.
    static QString fromDescription(const QString& feedUrl, const QString& description);
};
