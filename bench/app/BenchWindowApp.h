#pragma once

#include <QCoreApplication>
#include <QStringList>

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
