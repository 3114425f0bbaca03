#include "SafeNames.h"

#include <QDir>

namespace {

inline bool isForbidden(ushort u)
{
    switch (u) {
    case '\\': case '/': case ':': case '*': case '?':
    case '"': case '<': case '>': case '|': case '@':
        return true;
    default:
        return false;
    }
}

} // namespace

QString SafeNames::cleanFileName(const QString& name)
{
    QString out;
    out.reserve(name.size());
    for (const QChar c : name) {
        if (!isForbidden(c.unicode()))
            out.append(c);
    }
    return out.trimmed();
}

QString SafeNames::safeComponent(const QString& name)
{
    QString out;
    out.reserve(name.size());
    for (const QChar c : name) {
        const ushort u = c.unicode();
        if (!isForbidden(u) && u >= 0x20 && u != 0x7f)
            out.append(c);
    }
    out = out.trimmed();
    return isSafeComponent(out) ? out : QString();
}

bool SafeNames::isSafeComponent(const QString& name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (const QChar c : name) {
        const ushort u = c.unicode();
        if (u == '/' || u == '\\' || u == 0)
            return false;
    }
    return true;
}

bool SafeNames::isInside(const QString& folder, const QString& path)
{
    if (folder.isEmpty() || path.isEmpty())
        return false;
    const QString base = QDir::cleanPath(QDir(folder).absolutePath());
    const QString full = QDir::cleanPath(QDir(folder).absoluteFilePath(path));
    if (full.size() <= base.size())
        return false;
    if (base.endsWith(QLatin1Char('/')))
        return full.startsWith(base);
    return full.startsWith(base) && full.at(base.size()) == QLatin1Char('/');
}

QString SafeNames::childPath(const QString& folder, const QString& name)
{
    const QString component = safeComponent(name);
    if (component.isEmpty())
        return QString();
    const QString path = folder + QLatin1Char('/') + component;
    return isInside(folder, path) ? path : QString();
}
