#include "QsLog/LogStatements.h"

#include <QDateTime>
#include <QDebug>
#include <QMutexLocker>

#include "QsLog/QsLog.h"

namespace QsLogging {

namespace {

// The text as `QDebug() << text` writes it: quoted, then a blank. Plain
// printable ASCII needs no escape, so it is put together directly; anything
// else goes through QDebug, whose escaping is the reference. A stream made
// per line costs more than the rest of the line.
void appendStreamed(QString& line, const QString& text)
{
    const QChar* p = text.constData();
    const QChar* const end = p + text.size();
    for (; p != end; ++p) {
        const ushort c = p->unicode();
        if (c < 0x20 || c > 0x7e || c == '"' || c == '\\')
            break;
    }
    if (p == end) {
        line.reserve(line.size() + text.size() + 3);
        line += QLatin1Char('"');
        line += text;
        line += QLatin1String("\" ");
        return;
    }
    QString streamed;
    QDebug(&streamed) << text;
    line += streamed;
}

}  // namespace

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
        QString line = head;
        appendStreamed(line, text);
        lines.append(line);
    }
    QMutexLocker lock(&logger.mutex());
    logger.writeLinesToDestinations(lines);
}

}  // namespace QsLogging
