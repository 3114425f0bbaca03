#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class AbstractSplit;

// Decides which kind of split set a folder holds and creates its joiner.
// The caller owns the joiner it gets. firstParts is only appended to.
class UnsplitBuilder : public QObject
{
    Q_OBJECT

public:
    static AbstractSplit* createSplit(QString folder, QStringList& firstParts);
    static AbstractSplit* createXtremSplit(QString folder, QStringList& firstParts);
    static AbstractSplit* createGenericSplit(QString folder, QStringList& firstParts);
    // The joiner of the set whose first part is the file given (named
    // "*.001.xtm" or "*.001"), or null when it names no first part. Reads no
    // folder: a file just decoded says by its own name whether it starts a set.
    static AbstractSplit* createSplitForFirstPart(const QString& path);

private:
    UnsplitBuilder() = delete;
    // Files of folder matching pattern (case ignored), by name, as absolute paths.
    static QStringList probe(const QString& folder, const QString& pattern);
};
