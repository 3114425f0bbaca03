#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include "search/NzbIndexScanner.h"

// NzbIndex pages read with Qt's XML readers: the stream reader, and the
// document reader for what the stream reader refuses (an undeclared entity
// such as &nbsp;, say). It reads every page the scanner refuses, and what the
// scanner reads must equal what this gives.
class NzbIndexStreamReader
{
public:
    // The items right under the root, or under the root's only child when
    // it has one node; false when neither reader can read the page.
    static bool items(const QByteArray& body, QList<NzbIndexScanner::Item>* items);
    // The first count nodes under the description's root element, as a DOM
    // reader sees them (text of blanks only is no node); empty when the
    // description does not parse.
    static QList<NzbIndexScanner::Cell> cells(const QString& html, int count);

private:
    NzbIndexStreamReader() = delete;
};
