/*
 * Reduces names from outside text to single path components and opens output files under them.
 * safeFileName cuts a path to its last piece, cleanFileName drops forbidden characters and
 * isSafeComponent turns down what is left empty or as dots alone; childPath and openInFolder build
 * on these. A refusal comes back as an empty text or false, so callers must test the result before
 * using it.
 */
#include "engine/SafeNames.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The one set of characters no name made from outside text keeps.
inline bool isForbidden(ushort u)
{
    switch (u) {
    case '\\':
    case '/':
    case ':':
    case '*':
    case '?':
    case '"':
    case '<':
    case '>':
    case '|':
    case '@':
        return true;
    default:
        return u < 0x20 || u == 0x7f;
    }
}

}  // namespace

bool SafeNames::quotedPart(const QString& text, QString* part)
{
    const int first = text.indexOf(QLatin1Char('"'));
    const int last = text.lastIndexOf(QLatin1Char('"'));
    // A lone quote gives first == last and is refused. Two adjacent quotes pass with an empty
    // part, so subjectName then returns an empty text, not the whole subject.
    if (first < 0 || last <= first)
        return false;
    *part = text.mid(first + 1, last - first - 1);
    return true;
}

QString SafeNames::subjectName(const QString& subject)
{
    QString part;
    return quotedPart(subject, &part) ? part : subject;
}

QString SafeNames::leftWhole(const QString& text, int count)
{
    // For an emoji of two units and count 1, the cut falls between its halves, so count drops to 0
    // and the result is empty.
    if (count > 0 && count < text.size() && text.at(count - 1).isHighSurrogate() &&
        text.at(count).isLowSurrogate())
        --count;
    return text.left(count);
}

QString SafeNames::cleanFileName(const QString& name)
{
    QString out;
    out.reserve(name.size());
    for (const QChar c : name) {
        if (!isForbidden(c.unicode()))
            out.append(c);
    }
    // Leading dots would make a hidden file ("../../a" leaves "....a").
    int start = 0;
    // Dots and spaces are skipped in any mix, so ". .a" becomes "a"; stopping at the first space
    // would leave a dot in front after the trim.
    while (start < out.size() && (out.at(start) == QLatin1Char('.') || out.at(start).isSpace()))
        ++start;
    return out.mid(start).trimmed();
}

QString SafeNames::safeComponent(const QString& name)
{
    const QString out = cleanFileName(name);
    return isSafeComponent(out) ? out : QString();
}

QString SafeNames::safeFileName(const QString& name)
{
    // The cut must come before cleaning, which would join "a/b" into "ab". With no separator both
    // searches give -1, so mid(0) keeps the whole name; "a/" leaves nothing and is refused.
    const int cut = qMax(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    return safeComponent(name.mid(cut + 1));
}

bool SafeNames::isSafeComponent(const QString& name)
{
    if (name.isEmpty())
        return false;
    // Dots alone ("." and "..", but also what "../.." cleans to) name nothing.
    bool onlyDots = true;
    for (const QChar c : name) {
        const ushort u = c.unicode();
        if (u == '/' || u == '\\' || u == 0)
            return false;
        onlyDots = onlyDots && u == '.';
    }
    return !onlyDots;
}

bool SafeNames::isInside(const QString& folder, const QString& path)
{
    if (folder.isEmpty() || path.isEmpty())
        return false;
    const QString base = QDir::cleanPath(QDir(folder).absolutePath());
    // An absolute path ignores folder here and is judged where it points. The cleaning resolves
    // ".." in the text only and does not follow symbolic links.
    const QString full = QDir::cleanPath(QDir(folder).absoluteFilePath(path));
    if (full.size() <= base.size())
        return false;
    // The root folder already ends in a slash, so the separator test below would look one
    // character too far.
    if (base.endsWith(QLatin1Char('/')))
        return full.startsWith(base);
    // The separator keeps siblings out: "/a/bc" starts with "/a/b", but its character at index 4
    // is "c", not a slash.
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

bool SafeNames::openInFolder(QFile& file, const QString& folder, const QString& name,
                             QIODevice::OpenMode mode, QString* errorText)
{
    auto failWith = [errorText](const QString& text) {
        if (errorText)
            *errorText = text;
        return false;
    };
    // A name that cleaning would change is refused rather than altered, so the file opened has
    // exactly the name the caller passed: "a:b" fails because it cleans to "ab".
    if (folder.isEmpty() || !isSafeComponent(name) || safeComponent(name) != name)
        return failWith(QCoreApplication::translate("SafeNames", "Refused unsafe output file name"));
    const int dir = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return failWith(QCoreApplication::translate("SafeNames", "Cannot open folder %1: %2")
                                .arg(folder, QString::fromLocal8Bit(std::strerror(errno))));
    int flags = O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    // ReadWrite includes the ReadOnly bit, so it gets O_RDWR; WriteOnly does not.
    flags |= (mode & QIODevice::ReadOnly) ? O_RDWR : O_WRONLY;
    if (mode & QIODevice::Truncate)
        flags |= O_TRUNC;
    if (mode & QIODevice::Append)
        flags |= O_APPEND;
    const int fd = ::openat(dir, QFile::encodeName(name).constData(), flags, 0666);
    // Saved at once, since the close that follows may overwrite errno.
    const int openError = errno;
    ::close(dir);
    const QString path = folder + QLatin1Char('/') + name;
    if (fd < 0) {
        // With O_NOFOLLOW, a symbolic link at the name itself makes the open fail with ELOOP.
        if (openError == ELOOP)
            return failWith(
                    QCoreApplication::translate("SafeNames", "Refused to write through the symbolic link %1")
                            .arg(path));
        return failWith(QCoreApplication::translate("SafeNames", "Cannot open %1: %2")
                                .arg(path, QString::fromLocal8Bit(std::strerror(openError))));
    }
    // O_NONBLOCK only kept a FIFO from hanging the open; a FIFO or device is refused here.
    struct stat st;
    // Asks about the open descriptor, not the path, so the answer concerns the very file that will
    // be written.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return failWith(QCoreApplication::translate("SafeNames", "Refused to write to %1: not a regular file")
                                .arg(path));
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // On success file owns fd and closes it; on failure it is still ours to close.
    if (!file.open(fd, mode, QFileDevice::AutoCloseHandle)) {
        const QString why = file.errorString();
        ::close(fd);
        return failWith(QCoreApplication::translate("SafeNames", "Cannot open %1: %2").arg(path, why));
    }
    return true;
}

QString SafeNames::numberedName(const QString& title, int number)
{
    QString base = safeComponent(title);
    // Ours never starts as a hidden file.
    while (base.startsWith(QLatin1Char('.')))
        base = base.mid(1).trimmed();
    // A title of "..." cleans to nothing and with number 7 gives "file 7"; "My: Show" with 3 gives
    // "My Show (file 3)".
    if (base.isEmpty())
        return QStringLiteral("file %1").arg(number);
    // Both at once: a title holding "%1" or "%2" stays as it is.
    return QStringLiteral("%1 (file %2)").arg(base, QString::number(number));
}
