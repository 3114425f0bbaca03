#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringRef>

class RssResult;

// Turns a feed's elements and texts into item records, the same way for
// every reader: text goes to the field of the last element opened, as long
// as no other element opens; an item's end makes a record of what it held.
class RssItemCollector
{
public:
    // What an element's local name (any case) means to an item.
    enum Name { kOther = -1, kTitle, kLink, kPubDate, kGuid, kDescription, kFieldCount, kItem = kFieldCount };

    RssItemCollector(int rssId, const QDateTime& received);
    ~RssItemCollector();
    RssItemCollector(const RssItemCollector&) = delete;
    RssItemCollector& operator=(const RssItemCollector&) = delete;

    static Name nameOf(const QStringRef& localName);
    static Name nameOf(const char* localName, int size);

    void startElement(Name name);
    void endElement(Name name);
    // Whether a text read now would be kept (readers skip converting it
    // otherwise).
    bool wantsText() const { return m_current != kOther; }
    void appendText(const QStringRef& text) { m_fields[m_current] += text; }
    void appendText(const QString& text) { m_fields[m_current] += text; }

    bool isEmpty() const { return m_read.isEmpty(); }
    // The records made so far; the caller owns them.
    QList<RssResult*> take();

private:
    int m_rssId;
    QDateTime m_received;
    Name m_current = kOther;
    QString m_fields[kFieldCount];
    QList<RssResult*> m_read;
};
