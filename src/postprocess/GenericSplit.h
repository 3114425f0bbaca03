#pragma once

#include "postprocess/AbstractSplit.h"

// Joiner of plain split sets: Movie.avi.001, Movie.avi.002 ... give Movie.avi.
class GenericSplit : public AbstractSplit
{
public:
    explicit GenericSplit(const QString& firstPart, QObject* parent = nullptr);

    bool unsplit(QString destination) override;
    bool unsplitStream(StreamingContext* context) override;
    void setFile(QString firstPart) override;
    QString outputFileName() override;

    // Path of part number of the current set.
    QString partPath(quint64 number) const;

private:
    void resetForJoin();
    // A part that cannot be opened ends the set only when it is truly absent
    // and no later part exists; anything else is a failure. True = set ended.
    bool setEndsAt(quint64 number);
};
