/*
 * Wraps one libunrar handle from open to close and answers two requests the library makes through
 * its callback: a password and a volume it can't find. Opening, closing and header reading work on
 * the object; the answers are static and write straight into the library's buffer. A missing
 * volume is looked up in its folder without regard to letter case, first by the name asked for,
 * then by the old style name that follows the current volume. Call readHeader() only while
 * isOpen() is true.
 */
#include "postprocess/UnrarArchive.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cstring>
#include <cwchar>

UnrarArchive::UnrarArchive(const QString& path, unsigned int mode, UNRARCALLBACK callback, LPARAM userData)
    : widePath(path.toStdWString()), narrowPath(QFile::encodeName(path).toStdString())
{
    // openData points into narrowPath and widePath, so both strings have to stay unchanged for as
    // long as the object lives.
    std::memset(&openData, 0, sizeof(openData));
    openData.ArcName = &narrowPath[0];
    openData.ArcNameW = &widePath[0];
    openData.OpenMode = mode;
    openData.CmtBuf = nullptr;
    openData.CmtBufSize = 0;
    openData.Callback = callback;
    openData.UserData = userData;
    archiveHandle = RAROpenArchiveEx(&openData);
    // A handle can come back together with an error. Closing it here makes isOpen() false, while
    // openResult() still tells the reason.
    if (archiveHandle && openData.OpenResult != ERAR_SUCCESS)
        close();
}

UnrarArchive::~UnrarArchive()
{
    close();
}

void UnrarArchive::close()
{
    if (archiveHandle)
        RARCloseArchive(archiveHandle);
    // Cleared so that the destructor's close() after an explicit one does nothing.
    archiveHandle = nullptr;
}

int UnrarArchive::readHeader(RARHeaderDataEx& header)
{
    std::memset(&header, 0, sizeof(header));
    header.CmtBuf = nullptr;
    return RARReadHeaderEx(archiveHandle, &header);
}

bool UnrarArchive::isLink(const RARHeaderDataEx& header)
{
    const unsigned int hostUnix = 3;
    // The top four bits of a Unix mode hold the file type: 0xA1FF gives 0xA000, a symlink, while
    // 0x81A4 gives 0x8000, a regular file.
    return header.RedirType != 0 || (header.HostOS == hostUnix && (header.FileAttr & 0xF000) == 0xA000);
}

int UnrarArchive::answerPassword(const std::wstring& password, LPARAM p1, LPARAM p2)
{
    // The terminator needs a place too: with p2 at 128, 127 characters fit and 128 are refused.
    if (password.empty() || !p1 || p2 <= 0 || password.size() >= static_cast<size_t>(p2))
        return -1;
    std::memcpy(reinterpret_cast<wchar_t*>(p1), password.c_str(), (password.size() + 1) * sizeof(wchar_t));
    return 1;
}

namespace {

// The file of folder named name in another letter case; empty when there is
// none, or more than one.
QString sameNameInAnotherCase(const QDir& folder, const QString& name)
{
    QString found;
    // Links and folders are left out, so neither can be offered as a volume.
    const QStringList names = folder.entryList(QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    for (const QString& entry : names) {
        if (entry.compare(name, Qt::CaseInsensitive) != 0)
            continue;
        if (!found.isEmpty())
            return QString();  // two candidates: none is the one asked for
        found = entry;
    }
    return found;
}

// The old style name of the volume after volume: name.rar, name.r00 ... name.r99, name.s00.
QString oldStyleNextName(const QString& volume)
{
    const QString name = QFileInfo(volume).fileName();
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0)
        return QString();
    const QString base = name.left(dot + 1);
    const QString suffix = name.mid(dot + 1).toLower();
    if (suffix == QLatin1String("rar"))
        return base + QStringLiteral("r00");
    static const QRegularExpression numbered(QStringLiteral("^([r-z])(\\d\\d)$"));
    const QRegularExpressionMatch m = numbered.match(suffix);
    if (!m.hasMatch())
        return QString();
    // Movie.r09 gives Movie.r10; Movie.r99 reaches 100 and moves on to Movie.s00; after z99 there
    // is no next name.
    const int n = m.captured(2).toInt() + 1;
    const QChar letter = m.captured(1).at(0);
    if (n <= 99)
        return base + letter + QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'));
    return letter == QLatin1Char('z') ? QString() : base + QChar(letter.unicode() + 1) + QStringLiteral("00");
}

}  // namespace

QString UnrarArchive::volumeInAnotherCase(const QString& asked, const QString& currentVolume)
{
    const QFileInfo info(asked);
    // exists() follows links and is false for a dangling one, hence the second test.
    if (info.exists() || info.isSymLink())
        return QString();  // there, or not to be opened: not a matter of case
    const QDir folder = info.absoluteDir();
    QString found = sameNameInAnotherCase(folder, info.fileName());
    // The library tries the old style name itself, in its own case only.
    const QString oldStyle = currentVolume.isEmpty() ? QString() : oldStyleNextName(currentVolume);
    // Also reached when the first search met two candidates. Only the folder asked for is
    // searched, so the current volume must lie in it.
    if (found.isEmpty() && !oldStyle.isEmpty() &&
        QFileInfo(currentVolume).absoluteDir().absolutePath() == folder.absolutePath())
        found = sameNameInAnotherCase(folder, oldStyle);
    return found.isEmpty() ? QString() : folder.absoluteFilePath(found);
}

bool UnrarArchive::answerVolumeInAnotherCase(LPARAM p1, const QString& currentVolume)
{
    auto* buffer = reinterpret_cast<wchar_t*>(p1);
    if (!buffer)
        return false;
    const QString found = volumeInAnotherCase(QString::fromWCharArray(buffer), currentVolume);
    if (found.isEmpty())
        return false;
    // No longer than the name asked for: it fits the library's buffer.
    const std::wstring answer = found.toStdWString();
    // The buffer's real size is unknown here; only the length of the name already in it is sure to
    // fit.
    if (answer.size() > std::wcslen(buffer))
        return false;
    std::memcpy(buffer, answer.c_str(), (answer.size() + 1) * sizeof(wchar_t));
    return true;
}
