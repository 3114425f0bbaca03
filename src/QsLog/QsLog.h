#pragma once

#include <QDebug>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>

#include <atomic>

#include "QsLog/QsLogDest.h"
#include "QsLog/QsLogLevel.h"

namespace QsLogging {

// Process-wide logger: one level that filters statements before they are
// built, destinations in attach order, one mutex around writing a line.
class Logger : public QObject
{
    Q_OBJECT
public:
    static Logger& getInstance();

    // Destinations are never removed nor deleted by the logger.
    void attachDestination(Destination* destination);
    int destinationCount() const;

    void setLevel(int newLevel) { m_level.store(newLevel, std::memory_order_relaxed); }
    int level() const { return m_level.load(std::memory_order_relaxed); }

    // Caller holds mutex().
    void writeToDestinations(const QString& line);
    void writeLinesToDestinations(const QStringList& lines);
    QMutex& mutex() { return m_mutex; }

private:
    Logger();
    ~Logger() override;
    Q_DISABLE_COPY(Logger)

    QMutex m_mutex;
    std::atomic<int> m_level;
    QList<Destination*> m_destinations;
};

// One log statement; the line is written when it goes out of scope.
class LogLine
{
public:
    explicit LogLine(int level);
    ~LogLine();

    QDebug& stream() { return m_stream; }

    // The finished text for a statement: name right-aligned in five
    // characters, local time, then the message exactly as streamed.
    static QString formatLine(int level, const QDateTime& when, const QString& message);
    static QString levelName(int level);

private:
    void writeLine();
    Q_DISABLE_COPY(LogLine)

    int m_level;
    QString m_buffer;
    QDebug m_stream;
};

}  // namespace QsLogging

// A filtered statement builds nothing and evaluates none of its items.
#define QLOG_AT_LEVEL(lvl)                                                                                   \
    if (QsLogging::Logger::getInstance().level() > (lvl)) {                                                  \
    } else                                                                                                   \
        QsLogging::LogLine(lvl).stream()

#define QLOG_TRACE() QLOG_AT_LEVEL(QsLogging::TraceLevel)
#define QLOG_DEBUG() QLOG_AT_LEVEL(QsLogging::DebugLevel)
#define QLOG_INFO() QLOG_AT_LEVEL(QsLogging::InfoLevel)
#define QLOG_WARN() QLOG_AT_LEVEL(QsLogging::WarnLevel)
#define QLOG_ERROR() QLOG_AT_LEVEL(QsLogging::ErrorLevel)
#define QLOG_FATAL() QLOG_AT_LEVEL(QsLogging::FatalLevel)
