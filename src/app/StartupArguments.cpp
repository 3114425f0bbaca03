/*
 * Turns command-line arguments into option bits and paths, and packs them into texts that another
 * instance can unpack. parse gathers the bits through optionFlag, forwardingMessages puts the
 * output of flagsText before each path, and splitMessage cuts those three characters off again.
 * The other functions are independent helpers that mask passwords, pick a thread priority and
 * choose and load a language. No call depends on an earlier one.
 */
#include "app/StartupArguments.h"

#include <QDir>
#include <QTranslator>

namespace {

struct Option
{
    const char* name;
    int flag;
};

const Option kOptions[] = {
        {"-force", StartupArguments::Force},
        {"-silent", StartupArguments::Silent},
        {"-delgwp", StartupArguments::DeleteServersFile},
        {"-launchnzb", StartupArguments::LaunchNzb},
        {"-start", StartupArguments::Start},
        {"-lock", StartupArguments::Lock},
};

}  // namespace

int StartupArguments::optionFlag(const QString& argument)
{
    const QString lowered = argument.toLower();
    for (const Option& option : kOptions) {
        if (lowered == QLatin1String(option.name))
            return option.flag;
    }
    return 0;
}

StartupArguments::CommandLine StartupArguments::parse(const QStringList& arguments)
{
    CommandLine result;
    for (const QString& argument : arguments) {
        if (argument.startsWith(QLatin1Char('-')))
            result.flags |= optionFlag(argument);
        else
            result.paths.append(argument);
    }
    return result;
}

QString StartupArguments::flagsText(int flags)
{
    // All flags together make 63, so three digits hold any combination: Force with Start is 1 +
    // 16, written "017". The fixed width lets splitMessage cut without a separator.
    return QStringLiteral("%1").arg(flags, 3, 10, QLatin1Char('0'));
}

QStringList StartupArguments::forwardingMessages(const QStringList& arguments, const QString& workingFolder)
{
    const CommandLine commandLine = parse(arguments);
    const QString flags = flagsText(commandLine.flags);
    QStringList messages;
    const QDir base(workingFolder);
    // An empty path stays empty, because absoluteFilePath would turn it into the working folder.
    for (const QString& path : commandLine.paths)
        messages.append(flags + (path.isEmpty() ? path : base.absoluteFilePath(path)));
    if (messages.isEmpty())
        messages.append(commandLine.flags != 0 ? flags : QString());
    return messages;
}

void StartupArguments::splitMessage(const QString& message, int* flags, QString* path)
{
    if (message.size() > 2) {
        *flags = message.left(3).toInt();
        *path = message.mid(3);
    } else {
        *flags = 0;
        *path = message;
    }
}

QString StartupArguments::maskPassword(const QString& text)
{
    static const QString kMask = QStringLiteral("***");
    QString out = text;
    // From the first opener to the last closer: covers whichever pair the
    // NZB reader takes, whatever the password itself contains.
    const int open = out.indexOf(QLatin1String("{{"));
    const int close = out.lastIndexOf(QLatin1String("}}"));
    // The closer must lie behind the opener, so "}}{{" stays as it is. In "a{{x}}.nzb" open is 1
    // and close is 4, and the one character at index 3 is replaced.
    if (open >= 0 && close >= open + 2)
        out.replace(open + 2, close - open - 2, kMask);
    // The keyword in any case, up to the last ".nzb" or else to the end.
    const QLatin1String keyword("password=");
    const int key = out.indexOf(keyword, 0, Qt::CaseInsensitive);
    if (key >= 0) {
        const int from = key + keyword.size();
        int to = out.lastIndexOf(QLatin1String(".nzb"), -1, Qt::CaseInsensitive);
        // Covers a missing ".nzb" (-1) as well as one standing before the keyword, which would
        // give a negative length.
        if (to < from)
            to = out.size();
        out.replace(from, to - from, kMask);
    }
    return out;
}

QThread::Priority StartupArguments::priorityFor(int processPriority)
{
    switch (processPriority) {
    case 0:
        return QThread::HighestPriority;
    case 1:
        return QThread::HighPriority;
    case 3:
        return QThread::LowPriority;
    // Takes 2 and every value outside 0 to 3.
    default:
        return QThread::NormalPriority;
    }
}

QString StartupArguments::resolveLanguage(const QString& configured, const QString& systemLocaleName)
{
    if (!configured.isEmpty())
        return configured;
    return systemLocaleName.section(QLatin1Char('_'), 0, 0);
}

QString StartupArguments::loadProgramTranslator(QTranslator* translator, const QString& language,
                                                const QString& folder)
{
    // The language asked for is returned even when the translator fell back to a shorter name,
    // such as "gravelwick_de" for "de_AT".
    if (translator->load(QStringLiteral("gravelwick_") + language, folder))
        return language;
    translator->load(QStringLiteral("gravelwick_en"), folder);
    return QStringLiteral("en");
}
