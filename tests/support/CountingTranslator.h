#pragma once

#include <QTranslator>

// Counts the texts looked up while installed: each is a text made anew.
class CountingTranslator : public QTranslator
{
public:
    mutable int lookups = 0;
    bool isEmpty() const override { return false; }
    QString translate(const char*, const char*, const char* = nullptr, int = -1) const override
    {
        ++lookups;
        return QString();
    }
};
