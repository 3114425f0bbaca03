#include "rss/RssPostedFileName.h"

namespace {

// The two listing sites whose feeds name the posted file in the description.
const QString kListingSite1 = QStringLiteral("binnews");
const QString kListingSite2 = QStringLiteral("nzb-fr");

}  // namespace

QString RssPostedFileName::fromDescription(const QString& feedUrl, const QString& description)
{
    const QString url = feedUrl.toLower();
    QString name;
    struct Site
    {
        const QString& host;
        QString label;
        int skip;
        QString end;
    };
    const Site sites[2] = {{kListingSite1, QStringLiteral("nom du fichier :"), 16, QStringLiteral("<br>")},
                           {kListingSite2, QStringLiteral("nom de fichier :"), 25, QStringLiteral("<br />")}};
    for (const Site& site : sites) {
        if (!url.contains(site.host))
            continue;
        // Searched in the description itself: a lower-cased copy can be
        // longer (U+0130 becomes two characters) and shift the cut.
        const int label = description.indexOf(site.label, 0, Qt::CaseInsensitive);
        if (label < 0)
            continue;
        const int start = label + site.skip;
        const int end = description.indexOf(site.end, start, Qt::CaseInsensitive);
        if (end < 0)
            continue;
        name = description.mid(start, end - start).trimmed();
    }
    return name;
}
