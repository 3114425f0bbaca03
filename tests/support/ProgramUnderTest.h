#pragma once

#include <QDir>
#include <QString>
#include <QStringList>

#include "ProgramFolder.h"
#include "app/AppConfiguration.h"
#include "engine/DownloadNzbManager.h"
#include "uicommon/MessageBoxSeam.h"

// The program's own instances (manager folders, boxes) set up for a test
// in folders of its own; ProgramFolder::loadInstance loads the configuration.
namespace ProgramUnderTest {

// The cache (setting and manager), download and destination folders below
// root, made as a user's configured folders are there.
inline void placeFolders(const QString& root)
{
    for (const char* name : {"/cache", "/download", "/destination"})
        QDir().mkpath(root + QLatin1String(name));
    AppConfiguration::getInstance()->setCache(root + QStringLiteral("/cache"));
    DownloadNzbManager* manager = DownloadNzbManager::getInstance();
    manager->cacheFolder = root + QStringLiteral("/cache");
    manager->downloadFolder = root + QStringLiteral("/download");
    manager->destinationFolder = root + QStringLiteral("/destination");
}

// Every box's text lands in boxes.
inline void keepBoxTexts(QStringList* boxes)
{
    MessageBoxSeam::setBoxHandler(
            [boxes](QWidget*, MessageBoxSeam::Kind, const QString&, const QString& text) { *boxes << text; });
}

inline void answerQuestionsNo()
{
    MessageBoxSeam::setQuestionHandler([](QWidget*, const QString&, const QString&) { return false; });
}

}  // namespace ProgramUnderTest
