#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QEventLoop>
#include <QList>
#include <QPair>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>

#include "app/AppConfiguration.h"
#include "engine/NzbBuilder.h"
#include "engine/SafeNames.h"

// The names the program gives itself, so the window benchmarks read and write
// what it would.
inline void nameBenchApplication()
{
    QCoreApplication::setOrganizationDomain(QStringLiteral("Kovrane"));
    QCoreApplication::setOrganizationName(QStringLiteral("Kovrane"));
    QCoreApplication::setApplicationName(QStringLiteral("Gravelwick_Plus"));
}

// The number after an option such as "--segments", or the fallback.
inline int benchIntOption(const QStringList& args, const char* name, int fallback)
{
    const int i = args.indexOf(QLatin1String(name));
    return (i >= 0 && i + 1 < args.size()) ? args.at(i + 1).toInt() : fallback;
}

// Points the program at a fresh folder of its own and reads its first
// settings, secrets kept in the settings file as on a machine without a
// keyring; null when no folder could be made.
inline AppConfiguration* benchFreshProgram(const QTemporaryDir& program)
{
    if (!program.isValid())
        return nullptr;
    qputenv("GRAVELWICK_PROGRAM_DIR", QFile::encodeName(program.path()));
    AppConfiguration* config = AppConfiguration::getInstance();
    config->setSecretStore(nullptr);
    config->loadConfiguration();
    return config;
}

// A copy of a prepared program folder still names the folders of the one it
// was copied from, in its settings and in every queue record: the program
// refuses an added NZB whose download folder lies outside its own data
// folder and is missing, and would otherwise write into the other folder's
// places. Said at the start, with the program's own reason.
inline bool benchFoldersAreOwn(const AppConfiguration& config)
{
    const QList<QPair<const char*, QString>> places{{"download", config.getDownload()},
                                                    {"cache", config.getCache()}};
    for (const auto& place : places) {
        if (SafeNames::isInside(config.getDataFolder(), place.second))
            continue;
        const QString problem = NzbBuilder::unusableFolder(place.second, config.getDataFolder());
        std::fprintf(stderr,
                     "the %s folder %s lies outside this program folder's data folder %s (%s): a copy "
                     "of a prepared folder stays tied to the original; prepare each folder with "
                     "gw_bench_app_prepare\n",
                     place.first, qPrintable(place.second), qPrintable(config.getDataFolder()),
                     problem.isEmpty() ? "it would be shared with it" : qPrintable(problem));
        return false;
    }
    return true;
}

// Runs the event loop until done() holds (an NZB read off the GUI thread
// comes back through it) or timeoutMs passed; false on the time-out.
inline bool benchWaitFor(const std::function<bool()>& done, int timeoutMs = 120000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 1);
    }
    return true;
}
