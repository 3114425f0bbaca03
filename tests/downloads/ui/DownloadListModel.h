#pragma once

#include <QCoreApplication>
#include <QString>
#include <QTreeWidgetItem>

#include "downloads/ui/DownloadListRows.h"
#include "engine/DownloadNzbManager.h"
#include "engine/NzbFile.h"
#include "engine/NzbFiles.h"
#include "engine/NzbSegment.h"

// Real model objects for the download list's tests (header-only).
namespace DownloadListModel {

// A posted file of `segments` articles of 1000 bytes, `done` of them fetched.
inline NzbFile* file(const QString& subject, int segments, int done = 0)
{
    auto* f = new NzbFile();
    f->setSubject(subject);
    f->setDate(QStringLiteral("1262304000"));
    for (int i = 1; i <= segments; ++i) {
        auto* s = new NzbSegment();
        s->setNumber(QString::number(i));
        s->setBytes(QStringLiteral("1000"));
        s->setMessageId(QStringLiteral("part%1@test").arg(i));
        f->addSegment(s);
    }
    f->totalSize = quint64(segments) * 1000;
    // A fetched article counts itself into its file.
    for (int i = 1; i <= done; ++i)
        f->getSegment(i)->setDownloaded();
    return f;
}

// An NZB with the given files; its counters computed from them.
inline NzbFiles* nzb(const QString& title, std::initializer_list<NzbFile*> files)
{
    auto* n = new NzbFiles();
    n->title = title;
    n->destinationFolder = QStringLiteral("/dest/") + title;
    n->tempFolder = QStringLiteral("/download/") + title;
    for (NzbFile* f : files)
        n->addFile(f);
    n->computeSizes();
    return n;
}

// The end of an NZB taken in as the window does it: its rows go and the
// manager lets it go, freed from the event loop (here at once).
inline bool takeOut(NzbFiles* nzb, DownloadNzbManager* manager)
{
    QTreeWidgetItem* row = DownloadListRows::rowOf(nzb);
    DownloadListRows::unbind(nzb);
    for (NzbFile* f : nzb->getFilesList())
        DownloadListRows::unbind(f);
    delete row;
    const bool released = manager->releaseNzb(nzb);
    QCoreApplication::sendPostedEvents();
    return released;
}

}  // namespace DownloadListModel
