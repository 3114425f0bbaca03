#include "app/ConfigurationFile.h"

#include <QCoreApplication>
#include <QDomDocument>
#include <QDomElement>
#include <QFile>
#include <QSaveFile>

namespace {

const QFileDevice::Permissions kOwnerOnlyFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

}  // namespace

bool ConfigurationFile::read(const QString& path, QDomDocument* document, QByteArray* content, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        *error = file.errorString();
        return false;
    }
    *content = file.readAll();
    const bool readOk = file.error() == QFileDevice::NoError;
    file.close();
    if (!readOk) {
        *error = file.errorString();
        return false;
    }
    if (content->trimmed().isEmpty()) {
        *error = QCoreApplication::translate("AppConfiguration", "the file is empty");
        return false;
    }
    QString parseError;
    int errorLine = 0;
    int errorColumn = 0;
    if (!document->setContent(*content, false, &parseError, &errorLine, &errorColumn)) {
        *error = errorLine > 0 ? QStringLiteral("%1 (line %2, column %3)")
                                         .arg(parseError)
                                         .arg(errorLine)
                                         .arg(errorColumn)
                               : parseError;
        return false;
    }
    // Well-formed XML without one section of ours (another program's file,
    // a root left alone) would read as every default, and the next save
    // would write them over it: it is no settings file.
    static const char* const sections[] = {"Language",
                                           "Logs",
                                           "Shutdown",
                                           "Proxy",
                                           "Auto",
                                           "Folders",
                                           "Mail",
                                           "DownloadListHideShowCol",
                                           "Web",
                                           "Destinations",
                                           "WatchedFolder",
                                           "Scheduling",
                                           "SearchIntellisense"};
    for (QDomElement e = document->documentElement().firstChildElement(); !e.isNull();
         e = e.nextSiblingElement()) {
        for (const char* section : sections)
            if (e.nodeName() == QLatin1String(section))
                return true;
    }
    *error = QCoreApplication::translate("AppConfiguration", "it holds no settings");
    return false;
}

bool ConfigurationFile::write(const QByteArray& content, const QString& path)
{
    // Written beside the old file and renamed over it only when complete, so
    // a failed save leaves the previous file as it was. Owner-only: it holds
    // mail and proxy passwords.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.setPermissions(kOwnerOnlyFile);
    if (file.write(content) != content.size()) {
        file.cancelWriting();
        file.commit();
        return false;
    }
    if (!file.commit())
        return false;
    QFile::setPermissions(path, kOwnerOnlyFile);
    return true;
}
