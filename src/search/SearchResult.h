#pragma once

#include <QObject>
#include <QString>

// One hit of an NZB search site, as its client read it. Plain data: the
// clients fill it, the results frame reads it while the client keeps it.
class SearchResult : public QObject
{
    Q_OBJECT
public:
    SearchResult() = default;
    ~SearchResult() override;

    QString id;  // the site's key, sent back to fetch the hit's NZB
    QString subject;
    QString parts;  // completeness; BinSearch: the whole details line
    QString poster;
    QString groups;
    QString age;
    QString nzbUrl;  // direct address of the NZB where the site gives one
    QString color;   // the site's completeness colour
    QString size = QStringLiteral("?");
    QString sizeMb = QStringLiteral("?");
};
