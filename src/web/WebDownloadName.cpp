/*
 * Derives a file name from reply headers and strips it down to one without folders. fromHeaders
 * picks the header, afterFilename takes out the raw value, and clean does the cutting and
 * stripping, so quotes and trailing parameters may pass through the first two steps.
 */
#include "web/WebDownloadName.h"

#include <QFileInfo>
#include <QRegularExpression>

namespace {
// A header value as text, up to its first zero byte.
QString headerText(const QByteArray& value)
{
    const int zero = value.indexOf('\0');
    return QString::fromLatin1(zero < 0 ? value : value.left(zero));
}

// A plain filename= wins over the extended form, wherever each stands. Its value runs to the end
// of the text, quotes and later parameters included; clean removes those.
QString afterFilename(const QString& text)
{
    const int at = text.indexOf(QLatin1String("filename="), 0, Qt::CaseInsensitive);
    if (at >= 0)
        return text.mid(at + 9);
    // Only the extended form (filename*=charset'lang'value): its value is
    // percent-encoded UTF-8.
    const int star = text.indexOf(QLatin1String("filename*="), 0, Qt::CaseInsensitive);
    if (star < 0)
        return QString();
    QString value = text.mid(star + 10);
    value = value.left(value.indexOf(QLatin1Char(';')) < 0 ? value.size() : value.indexOf(QLatin1Char(';')));
    const int quote = value.indexOf(QLatin1String("''"));
    if (quote >= 0)
        value = value.mid(quote + 2);
    // "UTF-8''My%20File.nzb" ends up as "My File.nzb"; the charset prefix is dropped unread.
    return QString::fromUtf8(QByteArray::fromPercentEncoding(value.trimmed().toLatin1()));
}
}  // namespace

QString WebDownloadName::fromHeaders(const RawHeaders& headers)
{
    QString disposition;
    QString type;
    // A header repeated later in the list replaces the earlier value.
    for (const auto& header : headers) {
        const QByteArray name = header.first.toLower();
        if (name.contains("content-disposition"))
            disposition = headerText(header.second);
        if (name.contains("content-type"))
            type = headerText(header.second);
    }
    QString name;
    if (type.contains(QLatin1String("filename"), Qt::CaseInsensitive))
        name = afterFilename(type);
    else if (disposition.contains(QLatin1String("filename"), Qt::CaseInsensitive))
        name = afterFilename(disposition);
    else if (type.contains(QLatin1String("application/octet-stream"), Qt::CaseInsensitive))
        name = QStringLiteral("tmp.exe");
    return clean(name);
}

QString WebDownloadName::clean(const QString& given)
{
    QString name = given;
    const int semicolon = name.indexOf(QLatin1Char(';'));
    if (semicolon >= 0)
        name = name.left(semicolon);
    static const QRegularExpression forbidden(QStringLiteral("[\\\\/:*?\"<>|]"));
    name.remove(forbidden);
    // Control characters and surrounding blanks name nothing either.
    static const QRegularExpression control(QStringLiteral("[\\x00-\\x1f\\x7f]"));
    name.remove(control);
    name = name.trimmed();
    // Tested last, because the stripping can produce these names: "../" loses its slash and
    // becomes "..".
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        return QString();
    return name;
}

bool WebDownloadName::isNzb(const QString& name)
{
    // Only the last suffix counts, in any letter case: "a.b.NZB" passes, "a.nzb.txt" does not.
    return !name.isEmpty() && QFileInfo(name).suffix().toLower() == QLatin1String("nzb");
}

QString WebDownloadName::title(const QString& name)
{
    // "a.b.nzb" gives "a.b", and ".nzb" gives an empty title.
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? name : name.left(dot);
}
