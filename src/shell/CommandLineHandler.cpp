/*
 * Turns start arguments, and texts handed over by later starts, into calls on a CommandLineHost,
 * which does the real work. Both entry points sort a path by its suffix through kindOf, but a
 * command line carries one set of flags for a list of paths, while a message carries flags and at
 * most one path. A message must pass isWellFormedMessage before it is split or acted on. Nothing
 * is kept between calls.
 */
#include "CommandLineHandler.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include "QsLog.h"
#include "app/StartupArguments.h"

namespace {

enum class PathKind { Nzb, ServersFile, Other };

// Only the part after the last dot counts, in either case: "a.b.NZB" is an Nzb, "a.nzb.txt" is
// Other.
PathKind kindOf(const QString& path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("nzb"))
        return PathKind::Nzb;
    if (suffix == QLatin1String("gwp"))
        return PathKind::ServersFile;
    return PathKind::Other;
}

// The path goes into the log and the box masked: an NZB name may carry its
// archive password.
QString badSuffixText(const QString& path)
{
    return QCoreApplication::translate("MainWindow", "Cannot load %1: bad suffix")
            .arg(StartupArguments::maskPassword(path));
}

// Every option bit a message may carry; a new option missing here gets its messages rejected as
// malformed.
const int kKnownFlags = StartupArguments::Force | StartupArguments::Silent |
                        StartupArguments::DeleteServersFile | StartupArguments::LaunchNzb |
                        StartupArguments::Start | StartupArguments::Lock;

}  // namespace

void CommandLineHandler::processCommandLine(const QStringList& arguments, CommandLineHost& host)
{
    const StartupArguments::CommandLine line = StartupArguments::parse(arguments);
    if (line.flags & StartupArguments::LaunchNzb)
        host.registerNzbFileAssociation();

    for (const QString& path : line.paths) {
        QLOG_INFO() << "Command line:" << StartupArguments::flagsText(line.flags)
                    << StartupArguments::maskPassword(path);
        switch (kindOf(path)) {
        case PathKind::Nzb:
            host.addNzbFile(path, QFileInfo(path).completeBaseName());
            break;
        case PathKind::ServersFile:
            // A failed or empty import ends the command line, wizard included.
            if (!host.importServersFile(path, line.flags))
                return;
            break;
        case PathKind::Other: {
            const QString text = badSuffixText(path);
            QLOG_ERROR() << text;
            // Silent drops only the box: the error is logged regardless, and the loop goes on to
            // the next path.
            if (!(line.flags & StartupArguments::Silent))
                host.showCritical(text);
            break;
        }
        }
    }

    // Asked after the loop, so servers imported by this same command line are taken into account.
    if (!host.hasConfiguredServers())
        host.showServerWizard();
}

bool CommandLineHandler::isWellFormedMessage(const QString& message)
{
    if (message.isEmpty())
        return true;
    // Also keeps at(i) below within the text.
    if (message.size() < 3)
        return false;
    int flags = 0;
    for (int i = 0; i < 3; ++i) {
        const QChar c = message.at(i);
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
        // The digits are read as decimal, so "012" gives 12, that is bits 8 and 4; three digits
        // cannot exceed 999.
        flags = flags * 10 + (c.unicode() - '0');
    }
    if (flags & ~kKnownFlags)
        return false;
    const QString path = message.mid(3);
    if (path.isEmpty())
        return true;
    // The sender makes every path absolute; the running instance's working
    // folder would give a relative one another meaning.
    if (!QDir::isAbsolutePath(path))
        return false;
    for (const QChar c : path)
        if (c == QChar(0) || c == QLatin1Char('\n') || c == QLatin1Char('\r'))
            return false;
    return true;
}

bool CommandLineHandler::handleMessage(const QString& message, CommandLineHost& host)
{
    if (!isWellFormedMessage(message)) {
        QLOG_WARN() << "Ignored a malformed message from a later start:"
                    << StartupArguments::maskPassword(message);
        return false;
    }
    QLOG_INFO() << "Message from a later start:" << StartupArguments::maskPassword(message);

    int flags = 0;
    QString path;
    StartupArguments::splitMessage(message, &flags, &path);
    if (flags & StartupArguments::LaunchNzb)
        host.registerNzbFileAssociation();

    // An accepted message without a path only registers the association if asked, then raises the
    // window.
    if (path.isEmpty()) {
        host.bringToFront();
        return true;
    }
    switch (kindOf(path)) {
    case PathKind::Nzb:
        host.addNzbFile(path, QFileInfo(path).completeBaseName());
        break;
    case PathKind::ServersFile:
        // The import's result is not passed on: true from here means the message was accepted, not
        // that its file loaded.
        host.importServersFile(path, flags);
        break;
    case PathKind::Other:
        // No box on this road: nobody may be at the screen.
        QLOG_ERROR() << badSuffixText(path);
        break;
    }
    return true;
}
