/*
 * Carries a log statement from its text to the attached destinations. A LogLine collects what is
 * streamed into it, and its destructor formats the text, takes the logger's mutex and hands the
 * line to each destination in turn. The level is not checked on this path; the logging macros do
 * that before a LogLine exists.
 */
#include "QsLog/QsLog.h"

#include <QDateTime>
#include <QMutexLocker>

namespace QsLogging {

Logger& Logger::getInstance()
{
    static Logger instance;
    return instance;
}

Logger::Logger() : m_level(InfoLevel) {}

Logger::~Logger() = default;

void Logger::attachDestination(Destination* destination)
{
    Q_ASSERT(destination);
    if (!destination)
        return;
    // Worker threads may be writing while the settings attach a file.
    QMutexLocker lock(&m_mutex);
    m_destinations.append(destination);
}

int Logger::destinationCount() const
{
    // The const_cast is needed because the method is const while locking changes the mutex.
    QMutexLocker lock(const_cast<QMutex*>(&m_mutex));
    return m_destinations.size();
}

void Logger::writeToDestinations(const QString& line)
{
    for (Destination* destination : qAsConst(m_destinations)) {
        Q_ASSERT_X(destination, "Logger::writeToDestinations", "null log destination");
        if (destination)
            destination->output(line);
    }
}

void Logger::writeLinesToDestinations(const QStringList& lines)
{
    for (Destination* destination : qAsConst(m_destinations)) {
        if (destination)
            destination->outputLines(lines);
    }
}

// m_stream writes into m_buffer through a pointer, so m_buffer has to stay declared before it.
LogLine::LogLine(int level) : m_level(level), m_stream(&m_buffer) {}

LogLine::~LogLine()
{
    writeLine();
}

QString LogLine::levelName(int level)
{
    switch (level) {
    case TraceLevel:
        return QStringLiteral("TRACE");
    case DebugLevel:
        return QStringLiteral("DEBUG");
    case InfoLevel:
        return QStringLiteral("INFO");
    case WarnLevel:
        return QStringLiteral("WARN");
    case ErrorLevel:
        return QStringLiteral("ERROR");
    case FatalLevel:
        return QStringLiteral("FATAL");
    default:
        break;
    }
    // OffLevel lands here too: debug builds assert, others print the number, such as "6".
    Q_ASSERT_X(false, "LogLine::levelName", "bad log level");
    return QString::number(level);
}

QString LogLine::formatLine(int level, const QDateTime& when, const QString& message)
{
    // Substituted one at a time so a "%1" inside the message stays as it is.
    return QStringLiteral("%1 %2 %3")
            .arg(levelName(level), 5)
            .arg(when.toString(QStringLiteral("yyyy-MM-ddThh:mm:ss.zzz")))
            .arg(message);
}

void LogLine::writeLine()
{
    const QString line = formatLine(m_level, QDateTime::currentDateTime(), m_buffer);
    Logger& logger = Logger::getInstance();
    // Locked only after formatting, so threads wait for the output alone. The mutex is not
    // recursive: a destination that logs from output() would deadlock.
    QMutexLocker lock(&logger.mutex());
    logger.writeToDestinations(line);
}

}  // namespace QsLogging
