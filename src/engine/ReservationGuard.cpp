/*
 * Checks whether a download fits on the disk with the configured minimum still left over, and
 * words the refusal when it doesn't. The same translated template serves to build the message and,
 * turned into a pattern, to find it again inside a longer text, so its placeholders must suit both
 * uses.
 */
#include "engine/ReservationGuard.h"

#include "app/AppConfiguration.h"
#include "platform/DiskSpace.h"

#include <QCoreApplication>
#include <QRegularExpression>

namespace {

constexpr quint64 kMiB = 1024 * 1024;

// The window's texts: one translation serves the guard's look and this one.
const char* const kDownloadShort =
        "Download Folder (%1) is running out of space (A minimum of %2 MiB is needed) - Downloads are paused";
const char* const kCacheShort =
        "Cache Folder (%1) is running out of space (A minimum of %2 MiB is needed) - Downloads are paused";
const char* const kProgramShort =
        "Program Folder (%1) is running out of space (A minimum of %2 MiB is needed) - Downloads are paused";

QString tr(const char* text)
{
    return QCoreApplication::translate("MainWindow", text);
}

}  // namespace

QString ReservationGuard::shortageMessage(Folder kind, const QString& folder, quint32 minimumMiB)
{
    const char* text = kind == Folder::Cache     ? kCacheShort
                       : kind == Folder::Program ? kProgramShort
                                                 : kDownloadShort;
    // Both at once: a folder named with "%2" in it stays as it is.
    return tr(text).arg(folder, QString::number(minimumMiB));
}

bool ReservationGuard::fits(quint64 freeBytes, qint64 neededBytes, quint32 minimumMiB)
{
    if (neededBytes <= 0)
        return true;
    const quint64 minimum = quint64(minimumMiB) * kMiB;
    // Comparing first keeps the unsigned subtraction from wrapping. With a minimum of 100 MiB and
    // 50 MiB needed, 150 MiB free is just enough.
    return freeBytes >= minimum && freeBytes - minimum >= quint64(neededBytes);
}

bool ReservationGuard::roomFor(const QString& folder, qint64 neededBytes, QString* message)
{
    if (neededBytes <= 0)
        return true;
    quint64 total = 0;
    quint64 free = 0;
    // When the free space can't be read, the download is let through.
    if (!DiskSpace::query(folder, total, free))
        return true;
    const quint32 minimum = AppConfiguration::getInstance()->getAutoMiniDiskSpaceAvailable();
    if (fits(free, neededBytes, minimum))
        return true;
    if (message)
        *message = shortageMessage(Folder::Download, folder, minimum);
    return false;
}

QString ReservationGuard::refusalIn(const QString& text)
{
    // Any folder, any minimum, as the message is built.
    QString pattern = QRegularExpression::escape(tr(kDownloadShort));
    pattern.replace(QStringLiteral("\\%1"), QStringLiteral(".+?"))
            .replace(QStringLiteral("\\%2"), QStringLiteral("\\d+"));
    const QRegularExpressionMatch match = QRegularExpression(pattern).match(text);
    // Gives the first such message without the text around it, or a null string.
    return match.hasMatch() ? match.captured(0) : QString();
}
