#include "FakeHttpServer.h"
#include "HeldOpendir.h"
#include "movies/ui/CHttpImageDownloader.h"
#include "movies/ui/CImageHolder.h"
#include "movies/ui/CImageProxyWidget.h"
#include "movies/ui/CMainPictureWallArea.h"
#include "movies/ui/CPictureWallMainWindow.h"
#include "movies/ui/CustomLabel.h"
#include "movies/ui/PictureScaling.h"
#include "platform/SystemPriority.h"
#include "uicommon/MessageBoxSeam.h"

#include <QGraphicsTextItem>
#include <QNetworkAccessManager>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtEndian>
#include <QtMath>
#include <QtTest>

#include <memory>

namespace {
const int kWait = 20000;

bool writePicture(const QString& path, const QSize& size, const QColor& color, const char* format)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    return image.save(path, format);
}

quint32 crc32(const QByteArray& data)
{
    quint32 crc = 0xffffffffu;
    for (char c : data) {
        crc ^= quint8(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

QByteArray pngChunk(const QByteArray& type, const QByteArray& data)
{
    QByteArray chunk(4, '\0');
    qToBigEndian<quint32>(quint32(data.size()), chunk.data());
    chunk += type + data;
    QByteArray crc(4, '\0');
    qToBigEndian<quint32>(crc32(type + data), crc.data());
    return chunk + crc;
}

// A PNG whose header claims width x height pixels: a few bytes that would
// ask for gigabytes once decoded.
bool writeHugePngHeader(const QString& path, quint32 width, quint32 height)
{
    QByteArray ihdr(13, '\0');
    qToBigEndian<quint32>(width, ihdr.data());
    qToBigEndian<quint32>(height, ihdr.data() + 4);
    ihdr[8] = 8;  // bit depth
    ihdr[9] = 2;  // RGB
    const QByteArray png = QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", ihdr) +
                           pngChunk("IDAT", QByteArray()) + pngChunk("IEND", QByteArray());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(png) == png.size() && f.flush();
}

// A small picture of one colour, as a site serves it.
QByteArray pngOf(int width, int height, Qt::GlobalColor colour)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray png;
    QBuffer buffer(&png);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG"))
        return QByteArray();
    return png;
}

QStringList texts(QGraphicsScene* scene)
{
    QStringList out;
    for (QGraphicsItem* item : scene->items())
        if (auto* text = dynamic_cast<QGraphicsTextItem*>(item))
            out << text->toPlainText();
    return out;
}
}  // namespace

class TestPictureWall : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void thumbnailBox_data();
    void thumbnailBox();
    void placesAFolder();
    void stripsStandOnTheWall_data();
    void stripsStandOnTheWall();
    void nothingToShow_data();
    void nothingToShow();
    void secondFolderReplacesTheFirst();
    void folderListedOffTheWindowsThread();
    void closingStopsTheLoad();
    void decodedBelowTheWindowsPriority();
    void wheelZooms();
    void zoomedSize_data();
    void zoomedSize();
    void clickEnlargesAndShrinks();
    void tallStripEnlargesWithinBounds();
    void enlargedPictureStaysInReachWhileTheWallFills();
    void rightClickDoesNothing();
    void downloadPercentage_data();
    void downloadPercentage();
    void webItemsTakeWebAddressesOnly();
    void windowChoosesTheFolder();
    void webResultStandsOnTheWall();
    void webResultOfAnEmptiedWallLandsNowhere();
    void webThumbnailDecodedOffTheWindowsThread();
    void downloadLandingAfterTheShrinkKeepsTheThumbnail_data();
    void downloadLandingAfterTheShrinkKeepsTheThumbnail();

private:
    bool load(const QString& folder);

    QTemporaryDir* tmp = nullptr;
    CPictureWallMainWindow* window = nullptr;
    CMainPictureWallArea* wall = nullptr;
};

void TestPictureWall::init()
{
    tmp = new QTemporaryDir();
    QVERIFY(tmp->isValid());
    window = new CPictureWallMainWindow(nullptr);
    wall = window->m_pMainPictureWallArea;
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    // The wall itself 1000 x 600, whatever the bar below it takes.
    const QSize extra = window->size() - wall->size();
    window->resize(QSize(1000, 600) + extra);
    QTRY_COMPARE(wall->size(), QSize(1000, 600));
}

void TestPictureWall::cleanup()
{
    delete window;
    window = nullptr;
    delete tmp;
    tmp = nullptr;
    MessageBoxSeam::setFolderHandler(nullptr);
}

bool TestPictureWall::load(const QString& folder)
{
    QSignalSpy filled(wall, &CMainPictureWallArea::wallFilled);
    wall->loadImagesFromDirectoryRecursivelySlot(folder);
    return !filled.isEmpty() || filled.wait(kWait);
}

void TestPictureWall::thumbnailBox_data()
{
    QTest::addColumn<QSize>("wallSize");
    QTest::addColumn<QSize>("box");
    QTest::newRow("1000 x 600") << QSize(1000, 600) << QSize(150, 90);
    QTest::newRow("fraction dropped") << QSize(999, 599) << QSize(149, 89);
    QTest::newRow("tiny") << QSize(5, 5) << QSize(0, 0);
}

void TestPictureWall::thumbnailBox()
{
    QFETCH(QSize, wallSize);
    QFETCH(QSize, box);
    QCOMPARE(CMainPictureWallArea::thumbnailBoxFor(wallSize), box);
}

void TestPictureWall::placesAFolder()
{
    const QString dir = tmp->path();
    QVERIFY(writePicture(dir + "/a.png", QSize(300, 180), Qt::red, "PNG"));
    QVERIFY(writePicture(dir + "/b.jpeg", QSize(200, 400), Qt::green, "JPG"));
    QVERIFY(writePicture(dir + "/photo.JPG", QSize(640, 480), Qt::blue, "JPG"));
    QVERIFY(writePicture(dir + "/c.bmp", QSize(50, 50), Qt::white, "BMP"));
    QVERIFY(writePicture(dir + "/d.gif", QSize(120, 60), Qt::yellow, "PNG"));  // named gif, read by content
    QVERIFY(writePicture(dir + "/notes.txt", QSize(10, 10), Qt::red, "PNG"));  // not a picture name
    QVERIFY(writePicture(dir + "/.hidden.png", QSize(10, 10), Qt::red, "PNG"));
    QVERIFY(QDir(dir).mkdir("sub"));
    QVERIFY(writePicture(dir + "/sub/e.png", QSize(10, 10), Qt::red, "PNG"));
    QFile broken(dir + "/broken.png");
    QVERIFY(broken.open(QIODevice::WriteOnly) && broken.write("\x89PNG\r\n\x1a\n garbage") > 0);
    broken.close();
    QVERIFY(writeHugePngHeader(dir + "/bomb.png", 100000, 100000));

    QVERIFY(load(dir));
    QVERIFY(!wall->isLoading());
    const QList<CImageProxyWidget*> items = wall->pictureItems();
    QCOMPARE(items.size(), 5);
    QCOMPARE(wall->reflectionCount(), 1);
    QStringList skipped;
    for (const auto& s : wall->skippedPictures())
        skipped << QFileInfo(s.first).fileName() + ':' + s.second.section(' ', 0, 2);
    skipped.sort();
    QCOMPARE(skipped, QStringList({"bomb.png:Picture too large:", "broken.png:Not a picture:"}));
    QStringList placed;
    for (int k = 0; k < items.size(); ++k) {
        CImageProxyWidget* item = items.at(k);
        // The k-th picture to arrive: column k div 3, row k mod 3.
        QCOMPARE(item->pos(), QPointF(168.0 * (k / 3), 130.0 * (k % 3)));
        QCOMPARE(item->homeGeometry().topLeft(), item->pos());
        auto* label = qobject_cast<CustomLabel*>(item->widget());
        QVERIFY(label);
        const QPixmap thumb = label->holder()->pixmap();
        QVERIFY(thumb.width() <= 150 && thumb.height() <= 90);
        QVERIFY(thumb.width() == 150 || thumb.height() == 90);
        placed << QFileInfo(label->holder()->imagePath()).fileName();
        // A folder picture makes no network object: thousands of them
        // stalled the window while it filled.
        QVERIFY(label->holder()->findChildren<QNetworkAccessManager*>().isEmpty());
    }
    placed.sort();
    QCOMPARE(placed, QStringList({"a.png", "b.jpeg", "c.bmp", "d.gif", "photo.JPG"}));
    QVERIFY(texts(wall->scene()).isEmpty());
    // Once placed, a thumbnail is held by its item alone: the scaling's own
    // copies would double the memory of a wall of thousands of pictures.
    const auto watchers =
            wall->findChildren<QFutureWatcher<ScaledImageInfo>*>(QString(), Qt::FindDirectChildrenOnly);
    QCOMPARE(watchers.size(), 1);
    QCOMPARE(watchers.at(0)->future().resultCount(), 0);
}

void TestPictureWall::stripsStandOnTheWall_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QByteArray>("format");
    QTest::newRow("wide PNG") << QSize(2000, 10) << QByteArray("PNG");
    QTest::newRow("tall PNG") << QSize(10, 2000) << QByteArray("PNG");
    QTest::newRow("wide JPEG") << QSize(2000, 10) << QByteArray("JPG");
    QTest::newRow("tall JPEG") << QSize(10, 2000) << QByteArray("JPG");
}

// A picture far wider or taller than the box (a banner, a divider) is a
// picture all the same: it stands on the wall as a thin thumbnail.
void TestPictureWall::stripsStandOnTheWall()
{
    QFETCH(QSize, size);
    QFETCH(QByteArray, format);
    QVERIFY(writePicture(tmp->path() + "/strip." + format.toLower(), size, Qt::blue, format.constData()));
    QVERIFY(load(tmp->path()));
    QVERIFY2(wall->skippedPictures().isEmpty(), qPrintable(wall->skippedPictures().value(0).second));
    QCOMPARE(wall->pictureItems().size(), 1);
    auto* label = qobject_cast<CustomLabel*>(wall->pictureItems().at(0)->widget());
    QVERIFY(label);
    const QPixmap thumb = label->holder()->pixmap();
    QVERIFY(!thumb.isNull());
    QVERIFY(thumb.width() <= 150 && thumb.height() <= 90);
    QVERIFY(thumb.width() == 150 || thumb.height() == 90);
}

void TestPictureWall::nothingToShow_data()
{
    QTest::addColumn<QString>("sub");
    QTest::addColumn<bool>("create");
    QTest::addColumn<bool>("unusable");
    QTest::newRow("empty folder") << "empty" << true << false;
    QTest::newRow("missing folder") << "missing" << false << false;
    QTest::newRow("no usable picture") << "broken" << true << true;
}

void TestPictureWall::nothingToShow()
{
    QFETCH(QString, sub);
    QFETCH(bool, create);
    QFETCH(bool, unusable);
    QCOMPARE(texts(wall->scene()), QStringList({"Please Set Image Directory"}));
    const QString dir = tmp->path() + '/' + sub;
    if (create) {
        QVERIFY(QDir().mkpath(dir + "/inner"));
        QVERIFY(writePicture(dir + "/inner/x.png", QSize(10, 10), Qt::red, "PNG"));
    }
    if (unusable) {
        // Picture names, but nothing on them can stand on the wall.
        QFile broken(dir + "/broken.png");
        QVERIFY(broken.open(QIODevice::WriteOnly) && broken.write("\x89PNG\r\n\x1a\n garbage") > 0);
        broken.close();
        QVERIFY(writeHugePngHeader(dir + "/bomb.png", 100000, 100000));
    }
    QVERIFY(load(dir));
    QCOMPARE(texts(wall->scene()), QStringList({"No Image Found"}));
    QCOMPARE(wall->pictureItems().size(), 0);
    QCOMPARE(wall->skippedPictures().size(), unusable ? 2 : 0);
}

void TestPictureWall::secondFolderReplacesTheFirst()
{
    const QString first = tmp->path() + "/first";
    const QString second = tmp->path() + "/second";
    QVERIFY(QDir().mkpath(first) && QDir().mkpath(second));
    for (int i = 0; i < 60; ++i)
        QVERIFY(writePicture(first + QStringLiteral("/p%1.png").arg(i), QSize(800, 600), Qt::red, "PNG"));
    QVERIFY(writePicture(second + "/only.png", QSize(80, 60), Qt::green, "PNG"));
    wall->changeZoomLevelByFactor(CMainPictureWallArea::ZoomOut);
    wall->loadImagesFromDirectoryRecursivelySlot(first);  // still scaling when the next comes
    QVERIFY(load(second));
    QTest::qWait(300);  // whatever the first computation still delivers goes nowhere
    QCOMPARE(wall->pictureItems().size(), 1);
    QCOMPARE(wall->pictureItems().at(0)->pos(), QPointF(0, 0));
    QCOMPARE(wall->zoomFactor(), 0.75);
}

// A folder slow to list (thousands of files, a network share) is listed
// off the window's thread: the window goes on while the listing waits, and
// the pictures stand once it is done. A second folder chosen meanwhile
// replaces the first, whose listing lands nowhere.
void TestPictureWall::folderListedOffTheWindowsThread()
{
    const QString slow = tmp->path() + "/slowlisting";
    const QString other = tmp->path() + "/other";
    QVERIFY(QDir().mkpath(slow) && QDir().mkpath(other));
    QVERIFY(writePicture(slow + "/a.png", QSize(80, 60), Qt::red, "PNG"));
    QVERIFY(writePicture(slow + "/b.png", QSize(80, 60), Qt::red, "PNG"));
    QVERIFY(writePicture(other + "/c.png", QSize(80, 60), Qt::green, "PNG"));

    {
        HeldOpendir::instance().hold(QFile::encodeName(slow));
        HeldOpendirTicks ticks(5);
        QSignalSpy filled(wall, &CMainPictureWallArea::wallFilled);
        wall->loadImagesFromDirectoryRecursivelySlot(slow);
        QVERIFY(!filled.isEmpty() || filled.wait(kWait));
        HeldOpendir::instance().release();
        QVERIFY(HeldOpendir::instance().heldCount() >= 1);
        QVERIFY(!HeldOpendir::instance().heldOnGuiThread());
        QVERIFY2(ticks.count() >= 5, qPrintable(QString::number(ticks.count())));
        QCOMPARE(wall->pictureItems().size(), 2);
    }

    HeldOpendir::instance().hold(QFile::encodeName(slow));
    wall->loadImagesFromDirectoryRecursivelySlot(slow);
    QTRY_VERIFY_WITH_TIMEOUT(HeldOpendir::instance().waiting(), kWait);
    QVERIFY(load(other));
    HeldOpendir::instance().release();
    QTest::qWait(200);  // the first listing ends and goes nowhere
    QCOMPARE(wall->pictureItems().size(), 1);
    QVERIFY(!wall->isLoading());
}

// A closed viewer is never shown again (the next one starts empty): it stops
// listing and decoding the folder and lets go of the pictures it holds.
void TestPictureWall::closingStopsTheLoad()
{
    const QString shown = tmp->path() + "/shown";
    const QString slow = tmp->path() + "/slowlisting";
    QVERIFY(QDir().mkpath(shown) && QDir().mkpath(slow));
    for (int i = 0; i < 4; ++i) {
        QVERIFY(writePicture(shown + QStringLiteral("/s%1.png").arg(i), QSize(80, 60), Qt::red, "PNG"));
        QVERIFY(writePicture(slow + QStringLiteral("/p%1.png").arg(i), QSize(80, 60), Qt::red, "PNG"));
    }
    QVERIFY(load(shown));
    QCOMPARE(wall->pictureItems().size(), 4);
    window->close();
    QVERIFY(wall->pictureItems().isEmpty());
    QVERIFY(wall->scene()->items().isEmpty());

    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    HeldOpendir::instance().hold(QFile::encodeName(slow));
    wall->loadImagesFromDirectoryRecursivelySlot(slow);
    QTRY_VERIFY_WITH_TIMEOUT(HeldOpendir::instance().waiting(), kWait);
    window->close();
    HeldOpendir::instance().release();
    QTRY_VERIFY_WITH_TIMEOUT(!wall->isLoading(), kWait);
    QTRY_COMPARE_WITH_TIMEOUT(PictureScaling::picturePool()->activeThreadCount(), 0, kWait);
    QCoreApplication::processEvents();
    QVERIFY(wall->pictureItems().isEmpty());
    QVERIFY(wall->scene()->items().isEmpty());
}

// The pictures are decoded on threads of their own that leave a processor
// to the window and run below its priority: on a busy machine the window
// placed pictures in bursts, waiting tens of milliseconds for a processor
// the decoding threads held.
void TestPictureWall::decodedBelowTheWindowsPriority()
{
    QThreadPool* pool = PictureScaling::picturePool();
    QCOMPARE(pool->maxThreadCount(), qMax(1, QThread::idealThreadCount() - 1));
    for (int i = 0; i < 8; ++i)
        QVERIFY(writePicture(tmp->path() + QStringLiteral("/p%1.png").arg(i), QSize(64, 48), Qt::red, "PNG"));
    QVERIFY(load(tmp->path()));
    QCOMPARE(wall->pictureItems().size(), 8);
    QTRY_COMPARE_WITH_TIMEOUT(pool->activeThreadCount(), 0, kWait);

    // A thread that decoded pictures is the one the pool hands the next job.
    const int window = SystemPriority::threadNiceValue();
    int decoder = window;
    QSemaphore done;
    pool->start([&]() {
        decoder = SystemPriority::threadNiceValue();
        done.release();
    });
    QVERIFY(done.tryAcquire(1, kWait));
    QCOMPARE(decoder, qMin(19, window + 5));
}

void TestPictureWall::wheelZooms()
{
    auto wheel = [this](int delta) {
        QWheelEvent event(QPointF(10, 10), wall->mapToGlobal(QPoint(10, 10)), QPoint(), QPoint(0, delta),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(wall->viewport(), &event);
    };
    for (int i = 0; i < 4; ++i)
        wheel(120);
    QCOMPARE(wall->zoomFactor(), 1.0);
    wheel(-60);
    QCOMPARE(wall->zoomFactor(), 1.0);
    wheel(-120);
    QCOMPARE(wall->zoomFactor(), 0.75);
    QCOMPARE(wall->transform().m11(), 0.75);
    for (int i = 0; i < 4; ++i)
        wheel(-120);
    QCOMPARE(wall->zoomFactor(), 0.25);
    wheel(240);
    QCOMPARE(wall->zoomFactor(), 0.5);
}

void TestPictureWall::zoomedSize_data()
{
    QTest::addColumn<int>("step");
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QSizeF>("thumbnail");
    QTest::addColumn<QSizeF>("size");
    QTest::newRow("frame 90") << 90 << QSize(1600, 1200) << QSizeF(150, 90) << QSizeF(900, 675);
    QTest::newRow("frame 13") << 13 << QSize(1600, 1200) << QSizeF(150, 90) << QSizeF(130, 97.5);
    QTest::newRow("size unknown: the thumbnail's shape")
            << 90 << QSize(-1, -1) << QSizeF(150, 100) << QSizeF(900, 600);
    QTest::newRow("nothing known") << 50 << QSize() << QSizeF() << QSizeF(500, 500);
    QTest::newRow("tall photo keeps its size")
            << 90 << QSize(1000, 4000) << QSizeF(22, 90) << QSizeF(900, 3600);
    // The strip's 900 x 3600000 brought down to an area of 4 x 1000 x 1000.
    QTest::newRow("strip kept within bounds")
            << 90 << QSize(2, 8000) << QSizeF(1, 90)
            << QSizeF(900, 3600000) * qSqrt(4000000.0 / (900.0 * 3600000.0));
}

void TestPictureWall::zoomedSize()
{
    QFETCH(int, step);
    QFETCH(QSize, picture);
    QFETCH(QSizeF, thumbnail);
    QFETCH(QSizeF, size);
    QCOMPARE(CImageProxyWidget::zoomedSize(1000, step, picture, thumbnail), size);
}

void TestPictureWall::clickEnlargesAndShrinks()
{
    QVERIFY(writePicture(tmp->path() + "/big.png", QSize(1600, 1200), Qt::blue, "PNG"));
    QVERIFY(load(tmp->path()));
    QCOMPARE(wall->pictureItems().size(), 1);
    CImageProxyWidget* item = wall->pictureItems().at(0);
    item->timeLine()->setDuration(120);
    const QRectF home = item->homeGeometry();
    auto* holder = qobject_cast<CustomLabel*>(item->widget())->holder();
    QSignalSpy shown(holder, &CImageHolder::fullImageShown);
    const QPoint at = wall->mapFromScene(item->mapToScene(item->boundingRect().center()));
    QTest::mouseClick(wall->viewport(), Qt::LeftButton, {}, at);
    QVERIFY(item->isZoomedIn());
    QVERIFY(shown.wait(kWait));
    QCOMPARE(item->geometry().width(), 900.0);
    QCOMPARE(item->geometry().height(), 675.0);
    QVERIFY(holder->pixmap().width() > 150);  // the whole picture, scaled off the GUI thread
    // Once shown, the whole picture is held by the label alone: each picture
    // enlarged would otherwise stay in memory, shrunk or not, until the wall
    // is emptied.
    const auto watchers = holder->findChildren<QFutureWatcher<ScaledImageInfo>*>();
    QCOMPARE(watchers.size(), 1);
    QCOMPARE(watchers.at(0)->future().resultCount(), 0);

    const QPoint now = wall->mapFromScene(item->mapToScene(item->boundingRect().center()));
    QTest::mouseClick(wall->viewport(), Qt::LeftButton, {}, now);
    QVERIFY(!item->isZoomedIn());
    QTRY_COMPARE_WITH_TIMEOUT(item->timeLine()->state(), QTimeLine::NotRunning, kWait);
    QCOMPARE(item->geometry(), home);
    QVERIFY(holder->pixmap().width() <= 150);  // the thumbnail is back
}

// A strip far taller than wide (a divider, a scan of a scroll) is enlarged
// within bounds: at nine tenths of the view's width it would stand millions
// of pixels tall, and painting it crashed the program.
void TestPictureWall::tallStripEnlargesWithinBounds()
{
    QVERIFY(writePicture(tmp->path() + "/tall.png", QSize(2, 8000), Qt::blue, "PNG"));
    QVERIFY(load(tmp->path()));
    QCOMPARE(wall->pictureItems().size(), 1);
    CImageProxyWidget* item = wall->pictureItems().at(0);
    item->timeLine()->setDuration(120);
    auto* holder = qobject_cast<CustomLabel*>(item->widget())->holder();
    QSignalSpy shown(holder, &CImageHolder::fullImageShown);
    const QPoint at = wall->mapFromScene(item->mapToScene(item->boundingRect().center()));
    QTest::mouseClick(wall->viewport(), Qt::LeftButton, {}, at);
    QVERIFY(shown.wait(kWait));
    const QSizeF size = item->geometry().size();
    QVERIFY2(size.width() * size.height() <= 4.0 * wall->width() * wall->width() + 1,
             qPrintable(QStringLiteral("%1 x %2").arg(size.width()).arg(size.height())));
    QVERIFY(qAbs(size.height() / size.width() - 4000.0) < 1.0);
    QVERIFY(!wall->viewport()->grab().isNull());
    QVERIFY(!holder->grab().isNull());
}

// A picture enlarged while the wall still fills: the pictures that arrive
// after it must not shrink the wall's area back to their own, or the
// enlarged picture stands partly where the view can no longer scroll.
void TestPictureWall::enlargedPictureStaysInReachWhileTheWallFills()
{
    QVERIFY(writePicture(tmp->path() + "/big.png", QSize(1600, 1200), Qt::blue, "PNG"));
    QVERIFY(load(tmp->path()));
    CImageProxyWidget* item = wall->pictureItems().at(0);
    item->timeLine()->setDuration(120);
    auto* holder = qobject_cast<CustomLabel*>(item->widget())->holder();
    QSignalSpy shown(holder, &CImageHolder::fullImageShown);
    QTest::mouseClick(wall->viewport(), Qt::LeftButton, {},
                      wall->mapFromScene(item->mapToScene(item->boundingRect().center())));
    QVERIFY(shown.wait(kWait));
    const QRectF enlarged = item->sceneBoundingRect();
    QVERIFY(wall->sceneRect().contains(enlarged));

    // The next picture to arrive (through the wall's other road in).
    const QByteArray png = pngOf(80, 60, Qt::green);
    QVERIFY(!png.isEmpty());
    QVERIFY(QMetaObject::invokeMethod(wall, "showImageOnWall", Q_ARG(QByteArray, png),
                                      Q_ARG(QString, QStringLiteral("http://example.invalid/full.png"))));
    QTRY_COMPARE_WITH_TIMEOUT(wall->pictureItems().size(), 2, kWait);
    QCOMPARE(item->sceneBoundingRect(), enlarged);
    QVERIFY(wall->sceneRect().contains(enlarged));
    QVERIFY(wall->sceneRect().contains(wall->pictureItems().at(1)->sceneBoundingRect()));

    // Shrunk back, the wall is the pictures' own again.
    QTest::mouseClick(wall->viewport(), Qt::LeftButton, {},
                      wall->mapFromScene(item->mapToScene(item->boundingRect().center())));
    QTRY_COMPARE_WITH_TIMEOUT(item->timeLine()->state(), QTimeLine::NotRunning, kWait);
    QCOMPARE(item->geometry(), item->homeGeometry());
}

void TestPictureWall::rightClickDoesNothing()
{
    QVERIFY(writePicture(tmp->path() + "/p.png", QSize(200, 100), Qt::blue, "PNG"));
    QVERIFY(load(tmp->path()));
    CImageProxyWidget* item = wall->pictureItems().at(0);
    const QPoint at = wall->mapFromScene(item->mapToScene(item->boundingRect().center()));
    QTest::mouseClick(wall->viewport(), Qt::RightButton, {}, at);
    QTest::qWait(100);
    QVERIFY(!item->isZoomedIn());
    QCOMPARE(item->timeLine()->state(), QTimeLine::NotRunning);
    QCOMPARE(item->geometry(), item->homeGeometry());
}

void TestPictureWall::downloadPercentage_data()
{
    QTest::addColumn<qint64>("read");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<int>("percent");
    QTest::newRow("a quarter") << qint64(50) << qint64(200) << 25;
    QTest::newRow("one byte") << qint64(1) << qint64(200) << 0;
    QTest::newRow("size unknown") << qint64(50) << qint64(-1) << -1;
    QTest::newRow("size zero") << qint64(50) << qint64(0) << -1;
    QTest::newRow("done") << qint64(200) << qint64(200) << 100;
}

void TestPictureWall::downloadPercentage()
{
    QFETCH(qint64, read);
    QFETCH(qint64, total);
    QFETCH(int, percent);
    QCOMPARE(CHttpImageDownloader::percentage(read, total), percent);
}

void TestPictureWall::webItemsTakeWebAddressesOnly()
{
    // A result naming a local file is never read from disk.
    QVERIFY(writePicture(tmp->path() + "/secret.png", QSize(200, 100), Qt::red, "PNG"));
    CHttpImageDownloader downloader(QString(), QStringLiteral("main"), nullptr);
    QSignalSpy done(&downloader, &CHttpImageDownloader::downloadComplete);
    downloader.downloadImage(QUrl::fromLocalFile(tmp->path() + "/secret.png").toString());
    QVERIFY(!done.isEmpty() || done.wait(kWait));
    QVERIFY(done.at(0).at(0).toByteArray().isEmpty());
    QVERIFY(!downloader.hasNetworkManager());

    QSignalSpy filled(wall, &CMainPictureWallArea::wallFilled);
    wall->cleanAllResults();
    QHash<QString, QString> result;
    result.insert(QStringLiteral("tbUrl"), QUrl::fromLocalFile(tmp->path() + "/secret.png").toString());
    result.insert(QStringLiteral("url"), tmp->path() + "/secret.png");
    wall->showGoogleImageResult(result);
    QVERIFY(!filled.isEmpty() || filled.wait(kWait));
    QCOMPARE(wall->pictureItems().size(), 0);
    QCOMPARE(wall->skippedPictures().size(), 1);
}

void TestPictureWall::windowChoosesTheFolder()
{
    QVERIFY(writePicture(tmp->path() + "/one.png", QSize(30, 30), Qt::red, "PNG"));
    QStringList startFolders;
    QString answer;
    MessageBoxSeam::setFolderHandler([&](QWidget*, const QString& title, const QString& start) {
        startFolders << start;
        return title == QLatin1String("Open Directory") ? answer : QStringLiteral("wrong title");
    });
    QSignalSpy changed(window, &CPictureWallMainWindow::directoryChangedSignal);
    window->changeDirectorySlot();  // cancelled
    QCOMPARE(changed.size(), 0);
    QCOMPARE(window->m_pCurrentOpenDirectoryPathLabel->text(),
             QStringLiteral("Select Image Directory path :"));
    QCOMPARE(texts(wall->scene()), QStringList({"Please Set Image Directory"}));

    answer = tmp->path();
    QSignalSpy filled(wall, &CMainPictureWallArea::wallFilled);
    QTest::mousePress(window->m_pDirectorySelectionToolButton, Qt::LeftButton);  // opens on the press
    QTest::mouseRelease(window->m_pDirectorySelectionToolButton, Qt::LeftButton);
    QCOMPARE(changed.size(), 1);
    QCOMPARE(window->m_pCurrentOpenDirectoryPathLabel->text(), tmp->path());
    QVERIFY(!filled.isEmpty() || filled.wait(kWait));
    QCOMPARE(wall->pictureItems().size(), 1);
    window->changeDirectorySlot();
    QCOMPARE(startFolders.last(), tmp->path());

    window->startNewGoogleSearch();
    QCOMPARE(wall->pictureItems().size(), 0);
    QVERIFY(texts(wall->scene()).isEmpty());
    QCOMPARE(window->m_pCurrentOpenDirectoryPathLabel->text(), tmp->path());

    QSignalSpy web(window, &CPictureWallMainWindow::googleSearchOptionSelected);
    window->selectGoogleSearchOption(false);
    QVERIFY(window->m_pDirectorySelectionToolButton->isVisible());
    window->selectGoogleSearchOption(true);
    QVERIFY(!window->m_pDirectorySelectionToolButton->isVisible());
    QVERIFY(!window->m_pCurrentOpenDirectoryPathLabel->isVisible());
    QCOMPARE(web.size(), 1);
    window->selectLocalImageViewerSelected(true);
    QVERIFY(window->m_pDirectorySelectionToolButton->isVisible());
}

void TestPictureWall::webResultStandsOnTheWall()
{
    // A web result's thumbnail is fetched over loopback HTTP and placed;
    // enlarging it would fetch the full-size address kept on the label.
    FakeHttpServer server;
    QVERIFY(server.listen());
    const QByteArray png = pngOf(120, 60, Qt::cyan);
    QVERIFY(!png.isEmpty());
    server.setResponse("/tb.png", FakeHttpServer::answer(200, png));

    QSignalSpy filled(wall, &CMainPictureWallArea::wallFilled);
    wall->cleanAllResults();
    QHash<QString, QString> result;
    result.insert(QStringLiteral("tbUrl"), QString::fromLatin1(server.baseUrl() + "/tb.png"));
    result.insert(QStringLiteral("url"), QString::fromLatin1(server.baseUrl() + "/full.png"));
    wall->showGoogleImageResult(result);
    QVERIFY(!filled.isEmpty() || filled.wait(kWait));
    QCOMPARE(server.requestCount("/tb.png"), 1);
    QCOMPARE(wall->pictureItems().size(), 1);
    auto* label = qobject_cast<CustomLabel*>(wall->pictureItems().at(0)->widget());
    QVERIFY(label);
    QCOMPARE(label->holder()->imagePath(), result.value(QStringLiteral("url")));
    QCOMPARE(label->holder()->pixmap().size(), QSize(150, 75));
}

// A thumbnail still downloading when the wall is emptied (a new search, the
// viewer closed) belongs to the wall before: it never takes a place on the
// new one.
void TestPictureWall::webResultOfAnEmptiedWallLandsNowhere()
{
    FakeHttpServer server;
    QVERIFY(server.listen());
    const QByteArray png = pngOf(120, 60, Qt::cyan);
    QVERIFY(!png.isEmpty());
    FakeHttpServer::Response late = FakeHttpServer::answer(200, png);
    late.delayMs = 600;
    server.setResponse("/late.png", late);
    server.setResponse("/tb.png", FakeHttpServer::answer(200, png));
    auto result = [&](const QByteArray& path) {
        QHash<QString, QString> r;
        r.insert(QStringLiteral("tbUrl"), QString::fromLatin1(server.baseUrl() + path));
        r.insert(QStringLiteral("url"), QString::fromLatin1(server.baseUrl() + "/full.png"));
        return r;
    };

    wall->cleanAllResults();
    wall->showGoogleImageResult(result("/late.png"));
    QTRY_COMPARE_WITH_TIMEOUT(server.requestCount("/late.png"), 1, kWait);
    wall->cleanAllResults();
    QVERIFY(!wall->isLoading());
    QSignalSpy filled(wall, &CMainPictureWallArea::wallFilled);
    wall->showGoogleImageResult(result("/tb.png"));
    QVERIFY(filled.wait(kWait));
    QTest::qWait(1000);  // the late answer has come and gone
    QCOMPARE(filled.size(), 1);
    QCOMPARE(wall->pictureItems().size(), 1);
    QVERIFY(!wall->isLoading());
}

// A web "thumbnail" can be a picture of many megapixels: it is decoded on
// the pictures' threads, not on the window's, and one whose wall is emptied
// meanwhile lands nowhere.
void TestPictureWall::webThumbnailDecodedOffTheWindowsThread()
{
    FakeHttpServer server;
    QVERIFY(server.listen());
    const QByteArray png = pngOf(120, 60, Qt::cyan);
    QVERIFY(!png.isEmpty());
    server.setResponse("/tb.png", FakeHttpServer::answer(200, png));
    QHash<QString, QString> result;
    result.insert(QStringLiteral("tbUrl"), QString::fromLatin1(server.baseUrl() + "/tb.png"));
    result.insert(QStringLiteral("url"), QString::fromLatin1(server.baseUrl() + "/full.png"));

    // Every picture thread busy: a decoding can only wait for one.
    QThreadPool* pool = PictureScaling::picturePool();
    QTRY_COMPARE_WITH_TIMEOUT(pool->activeThreadCount(), 0, kWait);
    // Shared: a check that fails leaves the held threads a live semaphore.
    const auto busy = std::make_shared<QSemaphore>();
    const auto release = std::make_shared<QSemaphore>();
    auto holdPool = [&]() {
        for (int i = 0; i < pool->maxThreadCount(); ++i)
            pool->start([busy, release]() {
                busy->release();
                release->tryAcquire(1, kWait);
            });
        return busy->tryAcquire(pool->maxThreadCount(), kWait);
    };

    for (const bool emptied : {false, true}) {
        wall->cleanAllResults();
        QVERIFY(holdPool());
        QSignalSpy filled(wall, &CMainPictureWallArea::wallFilled);
        wall->showGoogleImageResult(result);
        const QList<CHttpImageDownloader*> downloaders = wall->findChildren<CHttpImageDownloader*>();
        QCOMPARE(downloaders.size(), 1);
        QSignalSpy downloaded(downloaders.first(), &CHttpImageDownloader::downloadComplete);
        QVERIFY(downloaded.wait(kWait));
        QCoreApplication::processEvents();
        QVERIFY(wall->pictureItems().isEmpty());
        QVERIFY(wall->isLoading());
        if (emptied)
            wall->cleanAllResults();
        release->release(pool->maxThreadCount());
        if (emptied) {
            QTRY_COMPARE_WITH_TIMEOUT(pool->activeThreadCount(), 0, kWait);
            QCoreApplication::processEvents();  // a decoding that went on would land now
            QVERIFY(filled.isEmpty());
            QVERIFY(wall->pictureItems().isEmpty());
            QVERIFY(!wall->isLoading());
        } else {
            QVERIFY(filled.wait(kWait));
            QCOMPARE(wall->pictureItems().size(), 1);
            auto* label = qobject_cast<CustomLabel*>(wall->pictureItems().at(0)->widget());
            QVERIFY(label);
            QCOMPARE(label->holder()->pixmap().size(), QSize(150, 75));
        }
    }
}

void TestPictureWall::downloadLandingAfterTheShrinkKeepsTheThumbnail_data()
{
    QTest::addColumn<bool>("found");
    QTest::newRow("picture") << true;
    QTest::newRow("not on the server") << false;
}

// An enlarged web picture shrunk back before its full size arrived keeps
// its thumbnail: the late picture, or the text saying it is missing, never
// covers the small item.
void TestPictureWall::downloadLandingAfterTheShrinkKeepsTheThumbnail()
{
    QFETCH(bool, found);
    FakeHttpServer server;
    QVERIFY(server.listen());
    const QByteArray png = pngOf(200, 100, Qt::red);
    QVERIFY(!png.isEmpty());
    if (found)
        server.setResponse("/full.png", FakeHttpServer::answer(200, png));

    CImageHolder holder(nullptr);
    holder.resize(200, 100);
    QPixmap thumb(40, 20);
    thumb.fill(Qt::blue);
    holder.setPixmap(thumb);
    holder.setImagePath(QString::fromLatin1(server.baseUrl() + "/full.png"));
    auto* downloader = holder.findChild<CHttpImageDownloader*>();
    QVERIFY(downloader);
    QSignalSpy downloaded(downloader, &CHttpImageDownloader::downloadComplete);
    holder.showFullImage();
    holder.setPixmap(thumb);  // shrunk at once
    QVERIFY(downloaded.wait(kWait));
    // Whatever was started for the late picture has ended and reported.
    QVERIFY(QThreadPool::globalInstance()->waitForDone(kWait));
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QCOMPARE(holder.pixmap().toImage().pixelColor(20, 10), QColor(Qt::blue));
    QVERIFY(holder.m_pImagePlaceHolder->text().isEmpty());
}

QTEST_MAIN(TestPictureWall)
#include "tst_picturewall.moc"
