#pragma once

#include <QByteArray>

class RssItemCollector;

// A fast reader for the plain feeds servers send: UTF-8 (or ASCII) without a
// document type, the five named entities and character references, CDATA,
// comments, namespace prefixes declared on the elements. It gives the
// collector exactly the elements and texts the XML stream reader gives, and
// refuses (returns false) anything outside that set or not well-formed, so
// that the stream reader reads it instead, errors and truncated feeds
// included.
class RssFeedScanner
{
public:
    static bool scan(const QByteArray& body, RssItemCollector* items);
};
