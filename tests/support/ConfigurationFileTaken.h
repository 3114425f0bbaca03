#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include "app/AppConfiguration.h"

// A folder takes the configuration file's place, so no save can replace it.
// The place is given back, and the file written again, when this goes: also
// when a check failed on the way.
class ConfigurationFileTaken
{
public:
    explicit ConfigurationFileTaken(const QString& path) : path(path) {}
    ~ConfigurationFileTaken()
    {
        if (QFileInfo(path).isDir() && QDir().rmdir(path))
            AppConfiguration::getInstance()->saveConfiguration();
    }
    ConfigurationFileTaken(const ConfigurationFileTaken&) = delete;
    ConfigurationFileTaken& operator=(const ConfigurationFileTaken&) = delete;

    bool take() { return QFile::remove(path) && QDir().mkdir(path); }

private:
    QString path;
};
