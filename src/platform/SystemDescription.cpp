/*
 * Turns the text of an os-release file into one display name. Each KEY=value line is unquoted
 * first and made printable second, then stored by key; the name is chosen from the stored values
 * afterwards, so the order of the lines does not matter. The file reader passes its bytes to the
 * same parser, and passes empty text when no file opens.
 */
#include "platform/SystemDescription.h"

#include <QFile>
#include <QHash>
#include <QStringList>

namespace {

// os-release values follow shell quoting: single quotes keep everything,
// inside double quotes a backslash escapes " \ $ and `.
QString unquote(const QString& value)
{
    QString out;
    // The character of the open quote, null outside quotes. Quoted and bare pieces join up: "Foo
    // "'Bar' gives Foo Bar.
    QChar quote;
    for (int i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (quote.isNull()) {
            if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
                quote = c;
            } else if (c == QLatin1Char('\\') && i + 1 < value.size()) {
                out += value.at(++i);
            } else {
                out += c;
            }
        } else if (c == quote) {
            quote = QChar();
        } else if (quote == QLatin1Char('"') && c == QLatin1Char('\\') && i + 1 < value.size() &&
                   QStringLiteral("\"\\$`").contains(value.at(i + 1))) {
            // Taking the next character here steps over it, so an escaped double quote does not
            // close the string.
            out += value.at(++i);
        } else {
            out += c;
        }
    }
    return out;
}

// Control characters never reach the label, whatever the file holds.
QString printable(const QString& text)
{
    QString out;
    for (const QChar c : text)
        out += c.isPrint() ? c : QLatin1Char(' ');
    // Runs of blanks, replaced characters among them, shrink to one space and the ends are
    // trimmed.
    return out.simplified();
}

}  // namespace

QString SystemDescription::distributionName(const QByteArray& osRelease)
{
    QHash<QString, QString> values;
    const QStringList lines = QString::fromUtf8(osRelease).split(QLatin1Char('\n'));
    for (const QString& raw : lines) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const int eq = line.indexOf(QLatin1Char('='));
        // Without an equals sign, or with nothing before it, the line has no key.
        if (eq <= 0)
            continue;
        // A key met again replaces its earlier value.
        values.insert(line.left(eq), printable(unquote(line.mid(eq + 1))));
    }
    const QString pretty = values.value(QStringLiteral("PRETTY_NAME"));
    if (!pretty.isEmpty())
        return pretty;
    const QString name = values.value(QStringLiteral("NAME"));
    const QString version = values.value(QStringLiteral("VERSION"));
    if (!name.isEmpty())
        return version.isEmpty() ? name : name + QLatin1Char(' ') + version;
    return QStringLiteral("Linux");
}

QString SystemDescription::readDistributionName(const QString& path)
{
    const QStringList candidates = path.isEmpty() ? QStringList{QStringLiteral("/etc/os-release"),
                                                                QStringLiteral("/usr/lib/os-release")}
                                                  : QStringList{path};
    for (const QString& candidate : candidates) {
        QFile file(candidate);
        // The first file that opens decides, even if it holds no name; at most 64 KiB of it is
        // read.
        if (file.open(QIODevice::ReadOnly))
            return distributionName(file.read(64 * 1024));
    }
    return distributionName(QByteArray());
}
