#pragma once

#include <QMutex>
#include <QString>

namespace QsLogging {
class Destination;
}

// This run's log file in the logs folder, the purge of old logs, and the
// logger's level.
class LogFiles
{
public:
    // Sets the logger's level, purges old logs (autoDelete 1: after 7 days,
    // 2: after a month, 0: never), names this run's file and opens it unless
    // the level is off. False when the folder cannot be made (nothing is
    // purged nor opened then) or the file cannot be opened there.
    bool init(const QString& folder, int level, int autoDelete);

    // A level other than off opens this run's file if it is not open yet.
    void setLevel(const QString& folder, int level);

    QString currentFileName() const;

private:
    bool attach(const QString& folder);

    mutable QMutex mutex;
    QString currentName;
    // The logger keeps using it until the process ends, so it is never deleted.
    QsLogging::Destination* destination = nullptr;
};
