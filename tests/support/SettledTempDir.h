#pragma once

#include "platform/DeferredRemoval.h"

#include <QTemporaryDir>

// A test's temporary folder that goes only once the removals the program
// handed to its own thread are done: removing the folder under them races
// with that thread and leaves emptied folders behind.
class SettledTempDir : public QTemporaryDir
{
public:
    using QTemporaryDir::QTemporaryDir;
    ~SettledTempDir() { DeferredRemoval::waitUntilDone(10000); }
};
