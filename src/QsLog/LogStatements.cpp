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
    const QDateTime now = QDateTime::currentDateTime();
    QStringList lines;
    lines.reserve(texts.size());
    for (const QString& text : texts) {
        QString streamed;
        QDebug(&streamed) << text;
        lines.append(LogLine::formatLine(level, now, streamed));
    }
    QMutexLocker lock(&logger.mutex());
    for (const QString& line : qAsConst(lines))
        logger.writeToDestinations(line);
}

}  // namespace QsLogging
