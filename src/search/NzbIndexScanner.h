#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// A fast reader for NzbIndex pages as the site sends them: UTF-8 (or ASCII)
// without a document type, the five named entities and character
// references, comments outside the root, namespace prefixes declared on the
// elements. It gives exactly what the XML stream reader gives for the same
// bytes, and refuses (returns false) anything outside that set or not
// well-formed (CDATA, comments and instructions inside the root, other
// entities, other encodings), so that the stream reader reads it instead.
class NzbIndexScanner
{
public:
    // What the page holds for one item, before it is read into a record.
    struct Item
    {
        bool hasTitle = false;
        QString title;
        bool hasDate = false;
        QString date;
        bool hasEnclosure = false;
        bool hasUrl = false;
        QString url;
        bool hasDescription = false;
        QString description;
        // The description as UTF-8 when the scanner read the page (then
        // description is left empty); null otherwise.
        QByteArray descriptionUtf8;
    };

    // One node under the root of an item's description: the value of its
    // first child, and its "color" attribute when it has one.
    struct Cell
    {
        QString value;
        QString color;
        bool hasColor = false;
    };

    // The items right under the root, or under the root's only child when
    // it has one node.
    static bool scanItems(const QByteArray& body, QList<Item>* items);
    // The first count nodes under the root of a description's HTML (UTF-8,
    // no declaration).
    static bool scanCells(const QByteArray& html, int count, QList<Cell>* cells);

private:
    NzbIndexScanner() = delete;
};
