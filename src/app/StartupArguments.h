#pragma once

#include <QString>
#include <QStringList>
#include <QThread>

class QTranslator;

// What start-up decides from the command line and the settings, kept apart
// from main() so that it can be checked without starting the program.
class StartupArguments
{
public:
    enum Flag { Force = 1, Silent = 2, DeleteServersFile = 4, LaunchNzb = 8, Start = 16, Lock = 32 };

    struct CommandLine
    {
        int flags = 0;
        QStringList paths;  // in command-line order, empty entries kept
    };

    // The bit of an option (matched without regard to case), 0 for anything else.
    static int optionFlag(const QString& argument);

    // Arguments after the program's own name. An argument starting with "-"
    // is an option or dropped; a repeated option counts once.
    static CommandLine parse(const QStringList& arguments);

    // The texts a later start hands to the running instance: the flags as
    // three digits, then one path each; the digits alone when only options
    // were given; one empty text when nothing was. Relative paths are made
    // absolute against workingFolder, because the running instance has its
    // own working folder.
    static QStringList forwardingMessages(const QStringList& arguments, const QString& workingFolder);

    static QString flagsText(int flags);

    // Reverse of the above: a text longer than two characters is three flag
    // digits and a path; a shorter one is a path alone, without flags.
    static void splitMessage(const QString& message, int* flags, QString* path);

    // The text with the archive password of an NZB name ("title{{secret}}.nzb",
    // "title password=secret.nzb") replaced by "***": for log lines that
    // carry a path or a message from a later start. Masks generously: a text
    // that only looks like the two forms loses that part too.
    static QString maskPassword(const QString& text);

    // The setting ProcessPriority (0 highest .. 3 below normal) as a thread priority.
    static QThread::Priority priorityFor(int processPriority);

    // The configured language, else the system locale's language part.
    static QString resolveLanguage(const QString& configured, const QString& systemLocaleName);

    // Loads "gravelwick_<language>" from folder with QTranslator's usual
    // fall-backs; when nothing is found, "gravelwick_en" is tried and "en"
    // becomes the language. Returns the language in use.
    static QString loadProgramTranslator(QTranslator* translator, const QString& language,
                                         const QString& folder);
};
