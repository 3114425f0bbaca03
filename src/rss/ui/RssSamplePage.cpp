/*
 * Stores invented feeds and items and shows one page of them in the panel, for the screenshots.
 * Folders and feeds are added through the store first, because the items need their ids; the items
 * then go to the database, the counts are renewed, the tree is rebuilt, and the page is read back
 * and handed to the panel. A folder or feed that cannot be added ends the run early, and what was
 * added before it stays.
 */
#include "rss/ui/RssSamplePage.h"

#include <QDateTime>

#include "rss/DatabaseRss.h"
#include "rss/RssFeed.h"
#include "rss/RssFolder.h"
#include "rss/RssResult.h"
#include "rss/RssStore.h"
#include "rss/ui/RssPanel.h"

void RssSamplePage::fill(RssPanel* panel, RssStore* store)
{
    RssFolder* movies = store->addRssFolder(QStringLiteral("Movies"));
    RssFolder* images = store->addRssFolder(QStringLiteral("Linux images"));
    if (!movies || !images)
        return;
    RssFeed* hd = store->addRss(QStringLiteral("HD releases"), QStringLiteral("http://127.0.0.1/hd.xml"),
                                movies->id);
    RssFeed* docs = store->addRss(QStringLiteral("Documentaries"), QStringLiteral("http://127.0.0.1/doc.xml"),
                                  movies->id);
    RssFeed* distros = store->addRss(QStringLiteral("Distributions"),
                                     QStringLiteral("http://127.0.0.1/iso.xml"), images->id);
    if (!hd || !docs || !distros)
        return;
    QList<RssResult*> items;
    // Read once, so that the items' dates lie exact steps apart.
    const QDateTime now = QDateTime::currentDateTime();
    const char* const titles[] = {"Big.Buck.Bunny.2008.1080p.x264",
                                  "Sintel.2010.720p.x264",
                                  "Tears.of.Steel.2012.2160p",
                                  "Elephants.Dream.2006.1080p",
                                  "Cosmos.Laundromat.2015.1080p",
                                  "Spring.2019.1080p.WEB",
                                  "Agent.327.2017.720p",
                                  "Caminandes.Llamigos.2016.1080p"};
    // Gives each item its guid, link, size and age: for n = 2 the guid is "2", the size 1400 MB
    // and the date 20 minutes before now.
    int n = 0;
    for (const char* title : titles) {
        auto* item = new RssResult;
        item->rssId = hd->id;
        item->title = QString::fromLatin1(title);
        item->guid = QString::number(n);
        item->link = QStringLiteral("http://127.0.0.1/item/%1").arg(n);
        item->description = QStringLiteral("<p><b>%1</b></p><p>Size: %2 MB<br>Group: alt.binaries.movies<br>"
                                           "Posted by: poster@example.invalid</p>")
                                    .arg(item->title)
                                    .arg(700 + 350 * n);
        item->dateReceived = now.addSecs(-600 * n);
        items << item;
        ++n;
    }
    // These belong to the other folder, so they give its feed a count in the tree without being on
    // the page shown. Their dates lie two, three and four days back.
    for (int i = 0; i < 3; ++i) {
        auto* item = new RssResult;
        item->rssId = distros->id;
        item->title = QStringLiteral("debian-12.%1-amd64-netinst.iso").arg(i);
        item->guid = item->title;
        item->dateReceived = now.addDays(-2 - i);
        items << item;
    }
    DatabaseRss db;
    if (!db.openDatabase(DatabaseRss::fileName()))
        return;
    db.insertRssResults(items);
    // These objects served only for the insert; the page shown is made of new records read back
    // below.
    qDeleteAll(items);
    // Counted here: the picture shows the counts.
    store->updateRssUnreadCount(hd->id);
    store->updateRssUnreadCount(distros->id);
    // After the counts, so that the new rows show them, and before the error, so that the feed has
    // its row when it is marked.
    panel->reloadTree();
    panel->slotRssThreadError(docs->id, QStringLiteral("Error transferring http://127.0.0.1/doc.xml - server "
                                                       "replied: Not Found"));
    auto* page = new QList<RssResult*>;
    quint64 total = 0;
    // The marks set below change these records only, not the database, and the tree's counts were
    // taken before, so they do not follow.
    db.getFolderRssResults(page, &total, quint32(movies->id), 0, 1000, true);
    // Two of them read, one a favourite.
    if (page->size() > 3) {
        (*page)[2]->read = true;
        (*page)[3]->read = true;
        (*page)[1]->favourite = true;
    }
    // The panel owns the list and its records from here, so nothing is deleted afterwards.
    panel->showPage(movies->name, page, total, true);
}
