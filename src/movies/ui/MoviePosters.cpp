/*
 * Fetches movie posters from the web, has them scaled on other threads and puts them into the
 * result table and the details page. A row poster passes from requestRow() through the finished
 * signal to rowReceived() and decode(), whose callback asks for the next row; a details poster
 * takes the same path without a successor. Late results are caught twice: the reply pointer covers
 * the download, the generation number the decoding after it. Moving to another page needs
 * dropRow() first, since requestRow() itself leaves the generation unchanged.
 */
#include "movies/ui/MoviePosters.h"

#include <QFutureWatcher>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPixmap>
#include <QTableWidget>
#include <QtConcurrent/QtConcurrentRun>

#include "movies/MoviesNetwork.h"
#include "movies/ui/PictureScaling.h"

namespace {
const int kRowPosterHeight = 100;
// Wide enough that the height alone sets a poster's scale.
const int kPosterBoxWidth = 10000;
}  // namespace

MoviePosters::MoviePosters(const MovieResultPage& page, QTableWidget* table, QLabel* detailsPoster,
                           QNetworkAccessManager* rowManager, QNetworkAccessManager* detailsManager,
                           int& posterRow, QObject* parent)
    : QObject(parent), page(page), table(table), detailsPoster(detailsPoster), rowManager(rowManager),
      detailsManager(detailsManager), posterRow(posterRow)
{}

MoviePosters::~MoviePosters()
{
    dropRow();
    dropDetails();
}

void MoviePosters::dropRow()
{
    // Outdates a poster that is already decoding: its callback still holds the old number.
    ++rowGeneration;
    if (rowReply) {
        // Disconnected first, because abort() emits finished() and would send the dropped reply
        // round through the signal again.
        rowReply->disconnect(this);
        rowReply->abort();
        rowReply->deleteLater();
        rowReply = nullptr;
    }
}

void MoviePosters::dropDetails()
{
    ++detailsGeneration;
    if (detailsReply) {
        detailsReply->disconnect(this);
        detailsReply->abort();
        detailsReply->deleteLater();
        detailsReply = nullptr;
    }
}

bool MoviePosters::requestRow(MovieResultPage::Service service, int from)
{
    const int count = page.count(service);
    // Rows without a usable address are passed over: with addresses at rows 0 and 3 only, a call
    // from row 1 settles on row 3.
    for (int row = from; row < count; ++row) {
        // Only web addresses are fetched: a service never makes us read a file.
        const QUrl address = MoviesNetwork::webUrl(page.posterAddress(service, row));
        if (address.isEmpty())
            continue;
        // rowReceived() takes the row from here, as the reply carries no row number.
        posterRow = row;
        QNetworkReply* reply = MoviesNetwork::get(rowManager, address);
        rowReply = reply;
        if (!reply) {
            rowReceived(service, nullptr);
            return true;
        }
        connect(reply, &QNetworkReply::finished, this,
                [this, service, reply]() { emit signalRowPosterFinished(service, reply); });
        return true;
    }
    posterRow = count;
    return false;
}

void MoviePosters::rowReceived(MovieResultPage::Service service, QNetworkReply* reply)
{
    if (!reply)
        return;
    reply->deleteLater();
    // A poster of an earlier page or search never lands on this one.
    if (reply != rowReply)
        return;
    rowReply = nullptr;
    const QByteArray body = reply->readAll();
    const int row = posterRow;
    // A failed download costs only its own row, and the search goes on below it. The page is held
    // by reference, so the row is checked against its present count.
    if (reply->error() != QNetworkReply::NoError || body.isEmpty() || row >= page.count(service)) {
        requestRow(service, row + 1);
        return;
    }
    // A large poster decodes for long and takes much memory: never on the
    // window's thread, and never above the pictures' size bound.
    const int generation = rowGeneration;
    // With this box a 500 x 750 poster comes out at 66 x 100.
    decode(body, QSize(kPosterBoxWidth, kRowPosterHeight),
           [this, service, row, generation](const QImage& image) {
               // An outdated poster also ends its chain here; asking for another row would start a
               // second chain beside the new page's.
               if (generation != rowGeneration)
                   return;
               if (!image.isNull() && row < table->rowCount()) {
                   table->setRowHeight(row, kRowPosterHeight + 5);
                   if (auto* label = qobject_cast<QLabel*>(table->cellWidget(row, 0)))
                       label->setPixmap(QPixmap::fromImage(image));
               }
               // Reached for an undecodable picture too, so one bad poster does not hold up the
               // rows after it.
               requestRow(service, row + 1);
           });
}

void MoviePosters::requestDetails(const QString& address)
{
    // Comes before the address check, so a title without a usable address still stops the previous
    // title's poster.
    dropDetails();
    const QUrl url = MoviesNetwork::webUrl(address);
    if (url.isEmpty())
        return;
    QNetworkReply* reply = MoviesNetwork::get(detailsManager, url);
    detailsReply = reply;
    if (reply)
        connect(reply, &QNetworkReply::finished, this,
                [this, reply]() { emit signalDetailsPosterFinished(reply); });
}

void MoviePosters::detailsReceived(QNetworkReply* reply)
{
    if (!reply)
        return;
    reply->deleteLater();
    if (reply != detailsReply)
        return;  // the poster of a title clicked before
    detailsReply = nullptr;
    const QByteArray body = reply->readAll();
    if (reply->error() != QNetworkReply::NoError || body.isEmpty())
        return;
    const int generation = detailsGeneration;
    // A height of 0 would make the scaling step be skipped and the picture come back at full size,
    // hence the minimum of 1.
    decode(body, QSize(kPosterBoxWidth, qMax(1, detailsPoster->height())),
           [this, generation](const QImage& image) {
               if (generation == detailsGeneration && !image.isNull())
                   detailsPoster->setPixmap(QPixmap::fromImage(image));
           });
}

void MoviePosters::decode(const QByteArray& data, const QSize& box, std::function<void(const QImage&)> done)
{
    // Owned by this object: once it is gone, nothing is reported.
    auto* watcher = new QFutureWatcher<ScaledImageInfo>(this);
    // Connected before setFuture(), so that even a task that ends at once is noticed. The callback
    // runs in this object's thread, not in the pool.
    connect(watcher, &QFutureWatcher<ScaledImageInfo>::finished, this, [watcher, done]() {
        watcher->deleteLater();
        done(watcher->future().resultCount() > 0 ? watcher->result().image : QImage());
    });
    // The task holds its own copies of the data and box and no pointer to this object, so it may
    // outlive it.
    watcher->setFuture(QtConcurrent::run(PictureScaling::picturePool(), [data, box]() {
        return PictureScaling::scaleImageData(data, box);
    }));
}
