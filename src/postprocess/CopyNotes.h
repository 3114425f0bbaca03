#pragma once

#include <QString>

// Where a copy across file systems writes down the hidden file it fills in
// the destination, so that a run killed half-way knows it from the user's
// files: its name before it is made, its identity once whole (from then on a
// file with that identity, under whatever name, is the job's own), and its
// end, once it has its name or is removed. creating and whole answer false
// when their note could not be written and the copy must not go on (it
// would leave a file a later run cannot tell from the user's).
class CopyNotes
{
public:
    virtual ~CopyNotes() = default;
    virtual bool creating(const QString& hiddenPath) = 0;
    virtual bool whole(const QString& hiddenPath) = 0;
    virtual void gone(const QString& hiddenPath) = 0;
};
