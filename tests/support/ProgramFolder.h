#pragma once

#include <QDir>
#include <QFile>
#include <QString>

#include <memory>

#include "app/AppConfiguration.h"

// The configuration store of a test, kept in a program folder of its own.
namespace ProgramFolder {

// A fresh store whose program folder is programDir.
inline std::unique_ptr<AppConfiguration> makeStore(const QString& programDir)
{
    qputenv("GRAVELWICK_PROGRAM_DIR", QFile::encodeName(programDir));
    std::unique_ptr<AppConfiguration> store(new AppConfiguration());
    // Tests never touch the user's keyring: passwords go to the file, encrypted.
    store->setSecretStore(nullptr);
    return store;
}

// Points the program's own store at programDir (made when missing) and
// loads the configuration from there; false when it did not load.
inline bool loadInstance(const QString& programDir)
{
    if (!QDir().mkpath(programDir))
        return false;
    qputenv("GRAVELWICK_PROGRAM_DIR", QFile::encodeName(programDir));
    AppConfiguration* config = AppConfiguration::getInstance();
    config->loadConfiguration();
    return config->isLoaded();
}

inline QString dataFolderOf(const QString& programDir)
{
    return programDir + QStringLiteral("/Gravelwick_Plus");
}

inline QString configPathOf(const QString& programDir)
{
    return dataFolderOf(programDir) + QStringLiteral("/Gravelwick_Plus.cfg");
}

}  // namespace ProgramFolder
