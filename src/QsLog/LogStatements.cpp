#include "QsLog/LogStatements.h"

#include <QDateTime>
#include <QMutexLocker>

#include "QsLog/QsLog.h"

namespace QsLogging {

void writeStatements(int level, const QStringList& texts)
{
    Logger& logger = Logger::getInstance();
    if (logger.level() > level || texts.isEmpty())
        return;
    // The level and time stamp lead every line: formatted once.
    const QString head = LogLine::formatLine(level, QDateTime::currentDateTime(), QString());
    QStringList lines;
    lines.reserve(texts.size());
    for (const QString& text : texts) {
        QString streamed;
        QDebug(&streamed) << text;
        lines.append(head + streamed);
    }
    QMutexLocker lock(&logger.mutex());
    logger.writeLinesToDestinations(lines);
}

}  // namespace QsLogging
