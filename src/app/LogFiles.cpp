/*
 * Logs each run to a file named after its start time. init sets the level, removes aged logs,
 * fixes the name and opens the file through attach. setLevel goes through attach too, so a run
 * started with logging off opens its file under that same name once the level is raised.
 */
#include "app/LogFiles.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "QsLog/FileDestination.h"
#include "QsLog/QsLog.h"

bool LogFiles::init(const QString& folder, int level, int autoDelete)
{
    QsLogging::Logger::getInstance().setLevel(level);

    if (!QFileInfo(folder).isDir() && !QDir().mkpath(folder))
        return false;

    const QDateTime now = QDateTime::currentDateTime();
    if (autoDelete == 1 || autoDelete == 2) {
        const QDir dir(folder);
        const QFileInfoList files = dir.entryInfoList(QDir::Files, QDir::Name);
        for (const QFileInfo& file : files) {
            // The creation time; the modification time when the system does
            // not know it or it is earlier (a copied-in old log).
            QDateTime created = file.lastModified();
            const QDateTime birth = file.birthTime();
            if (birth.isValid() && birth < created)
                created = birth;
            // With autoDelete 1 a file created on 3 March at 10:00 is removed by a start from 10
            // March 10:00 on, with 2 from 3 April 10:00 on.
            const QDateTime limit = autoDelete == 1 ? created.addDays(7) : created.addMonths(1);
            if (now >= limit)
                QFile::remove(file.filePath());
        }
    }

    {
        // The lock ends with this block because attach takes the same non-recursive mutex through
        // currentFileName.
        QMutexLocker locker(&mutex);
        currentName = now.toString(QStringLiteral("yyyy.MM.dd-hh.mm.ss")) + QStringLiteral(".log");
    }
    if (level != QsLogging::OffLevel)
        return attach(folder);
    return true;
}

bool LogFiles::attach(const QString& folder)
{
    const QString name = currentFileName();
    if (destination)
        return true;
    if (name.isEmpty())
        return false;
    auto* file = new QsLogging::FileDestination(folder + QDir::separator() + name);
    // A folder that cannot be written gives no file: said, not silently lost.
    if (!file->isOpen()) {
        delete file;
        return false;
    }
    destination = file;
    QsLogging::Logger::getInstance().attachDestination(destination);
    return true;
}

void LogFiles::setLevel(const QString& folder, int level)
{
    // Attached before the level changes, so messages the new level lets through find the file.
    if (level != QsLogging::OffLevel)
        attach(folder);
    QsLogging::Logger::getInstance().setLevel(level);
}

QString LogFiles::currentFileName() const
{
    QMutexLocker locker(&mutex);
    return currentName;
}
