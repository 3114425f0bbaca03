#include "QsLog/LogStatements.h"

#include <QDateTime>
#include <QDebug>
#include <QMutexLocker>

#include <algorithm>

#include "QsLog/QsLog.h"

namespace QsLogging {

namespace {

// The text as `QDebug() << text` writes it: quoted, then a blank. Plain
// printable ASCII needs no escape, so it is put together directly; anything
// else goes through QDebug, whose escaping is the reference. A stream made
// per line costs more than the rest of the line.
bool isPlain(const QString& text)
{
    const QChar* p = text.constData();
    const QChar* const end = p + text.size();
    for (; p != end; ++p) {
        const ushort c = p->unicode();
        if (c < 0x20 || c > 0x7e || c == '"' || c == '\\')
            return false;
    }
    return true;
}

void appendStreamed(QString& line, const QString& text)
{
    if (isPlain(text)) {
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

void writeStatements(int level, const QString& before, const QStringList& middles, const QString& after)
{
    Logger& logger = Logger::getInstance();
    if (logger.level() > level || middles.isEmpty())
        return;
    const QString head = LogLine::formatLine(level, QDateTime::currentDateTime(), QString());
    const bool plainEdges = isPlain(before) && isPlain(after);
    QStringList lines;
    lines.reserve(middles.size());
    for (const QString& middle : middles) {
        if (!plainEdges || !isPlain(middle)) {
            QString line = head;
            appendStreamed(line, before + middle + after);
            lines.append(line);
            continue;
        }
        // One allocation a line, its size known.
        QString line(head.size() + before.size() + middle.size() + after.size() + 3, Qt::Uninitialized);
        QChar* out = line.data();
        const auto put = [&out](const QString& part) {
            std::copy(part.constBegin(), part.constEnd(), out);
            out += part.size();
        };
        put(head);
        *out++ = QLatin1Char('"');
        put(before);
        put(middle);
        put(after);
        *out++ = QLatin1Char('"');
        *out++ = QLatin1Char(' ');
        lines.append(line);
    }
    QMutexLocker lock(&logger.mutex());
    logger.writeLinesToDestinations(lines);
}

}  // namespace QsLogging
