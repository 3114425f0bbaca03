#pragma once

#include <QByteArray>
#include <QString>

// What the about box says of the system: the distribution's name from the
// os-release file.
namespace SystemDescription {

// The PRETTY_NAME of an os-release text, else NAME and VERSION, else
// "Linux"; the shell quoting of the values is undone.
QString distributionName(const QByteArray& osRelease);

// The same read from the given file; empty: /etc/os-release, then
// /usr/lib/os-release, as the format's readers look.
QString readDistributionName(const QString& path = QString());

}  // namespace SystemDescription
