#include "downloads/ui/FreeSpaceStatus.h"

#include <QAbstractTextDocumentLayout>
#include <QCoreApplication>
#include <QEvent>
#include <QFileInfo>
#include <QLabel>
#include <QStatusBar>
#include <QStyle>
#include <QTextDocument>
#include <QTextOption>
#include <QtMath>

#include "QsLog/QsLog.h"
#include "app/AppConfiguration.h"
#include "downloads/DownloadControlsEngine.h"
#include "downloads/FreeSpaceQueries.h"
#include "downloads/ui/DownloadListRows.h"
#include "uicommon/MessageBoxSeam.h"
#include "uicommon/SizeFormat.h"

FreeSpaceStatus::FreeSpaceStatus(QStatusBar* bar, DownloadControlsEngine& eng,
                                 std::function<QStringList()> driveList,
                                 FreeSpaceGuard::SpaceQuery spaceQuery, std::function<bool()> pausedState,
                                 std::function<void()> pauseAll, QWidget* parentForBox, QObject* parent)
    : QObject(parent), statusBar(bar), engine(eng), drives(std::move(driveList)),
      queries(new FreeSpaceQueries(std::move(spaceQuery))), isPaused(std::move(pausedState)),
      pause(std::move(pauseAll)), boxParent(parentForBox)
{
    connect(queries.get(), &FreeSpaceQueries::answered, this, &FreeSpaceStatus::answersCame);
    connect(&flowTimer, &QTimer::timeout, this, &FreeSpaceStatus::slotCheckWhileDownloading);
    setFlowCheckInterval(1000);
}

void FreeSpaceStatus::setFlowCheckInterval(int ms)
{
    flowTimer.stop();
    flowCheckMs = ms;
    if (ms > 0) {
        flowTimer.setInterval(ms);
        flowTimer.start();
    }
}

// The labels belong to the status bar once added, and go with it.
FreeSpaceStatus::~FreeSpaceStatus() = default;

QString FreeSpaceStatus::labelText(const FreeSpaceGuard::DriveLabel& label)
{
    return QCoreApplication::translate("MainWindow", "<b><font color='%1'>%2</font></b>")
            .arg(label.colour,
                 // A volume's name is its owner's text, not markup.
                 label.path.toHtmlEscaped() + QLatin1Char(' ') + SizeFormat::formatSize(label.freeKiB));
}

void FreeSpaceStatus::showText(QLabel* label, const QString& text)
{
    // Held at the size its text needs: a new figure as wide as the old one
    // repaints the label alone, where a label free to grow would lay out the
    // status bar and the window again and repaint the whole bar.
    label->setText(text);
    const QSize need = textSize(label, text);
    if (label->minimumSize() != need || label->maximumSize() != need)
        label->setFixedSize(need);
    // Rich text is laid out here, at the width it is shown at, and not in
    // the paint, where the layout would ask for a second paint. One height
    // asked for lays it out; the whole size hint would lay it out six times.
    label->heightForWidth(label->width());
}

QSize FreeSpaceStatus::textSize(const QLabel* label, const QString& text)
{
    // A label's own hint never falls below the width it is held at: one of
    // the same font, free to take any size, measures the text. That label
    // lays its text out several times for one hint; a document set up as a
    // label sets up its own lays it out once, and differs from the label's
    // hint by the label's margins alone, taken once per font from the label.
    if (!measureDocument) {
        measureDocument.reset(new QTextDocument);
        measureDocument->setUndoRedoEnabled(false);
        measureDocument->setDocumentMargin(0);
        // Unbounded: the text on one line, as wide as it needs.
        measureDocument->setTextWidth(-1);
    }
    // Laid out for the label's screen, as the label lays its own out; let
    // go after, as the label may be deleted before the next text.
    QAbstractTextDocumentLayout* layout = measureDocument->documentLayout();
    layout->setPaintDevice(const_cast<QLabel*>(label));
    const QFont font = label->font();
    if (measureDocument->defaultFont() != font)
        measureDocument->setDefaultFont(font);
    // Each new option lays the document out again: set only when it differs.
    QTextOption option = measureDocument->defaultTextOption();
    const Qt::Alignment align = QStyle::visualAlignment(label->layoutDirection(), label->alignment());
    if (option.alignment() != align || option.wrapMode() != QTextOption::ManualWrap) {
        option.setAlignment(align);
        option.setWrapMode(QTextOption::ManualWrap);
        measureDocument->setDefaultTextOption(option);
    }
    if (Qt::mightBeRichText(text))
        measureDocument->setHtml(text);
    else
        measureDocument->setPlainText(text);
    const QSizeF laid = measureDocument->size();
    layout->setPaintDevice(nullptr);
    const QSize own(qCeil(laid.width()), qCeil(laid.height()));
    if (!marginsKnown || marginsFont != font) {
        if (!measure)
            measure.reset(new QLabel);
        measure->setFont(font);
        measure->setText(text);
        labelMargins = measure->sizeHint() - own;
        marginsFont = font;
        marginsKnown = true;
    }
    return own + labelMargins;
}

bool FreeSpaceStatus::eventFilter(QObject* watched, QEvent* event)
{
    // Another font or style: the held size follows.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        if (auto* label = qobject_cast<QLabel*>(watched)) {
            // Another style may give the label other margins.
            if (event->type() == QEvent::StyleChange)
                marginsKnown = false;
            showText(label, label->text());
        }
    return QObject::eventFilter(watched, event);
}

bool FreeSpaceStatus::slotRefreshDrivesFreeSpaceTick()
{
    shownDrives = drives ? drives() : QStringList();
    for (const QString& drive : qAsConst(shownDrives))
        queries->ask(QFileInfo(drive).absoluteFilePath(), false);
    askFolders();
    const bool changed = labelsChanged || !refreshed;  // the first look is news
    refreshed = true;
    labelsChanged = false;
    return changed;
}

void FreeSpaceStatus::wakeFlowCheck()
{
    if (flowCheckMs > 0 && !flowTimer.isActive())
        flowTimer.start();
}

void FreeSpaceStatus::slotCheckWhileDownloading()
{
    if (engine.totalSpeed() == 0 || isPaused()) {
        flowTimer.stop();
        return;
    }
    // The folders alone: every drive's label each second is not needed.
    askFolders();
}

bool FreeSpaceStatus::isQuerying() const
{
    return applyQueued || queries->isAskingAny();
}

void FreeSpaceStatus::askFolders()
{
    AppConfiguration* config = AppConfiguration::getInstance();
    QStringList folders{config->getCache(), config->getDownload(), config->getDestination()};
    folders += config->getWatchedFoldersDestinations();
    folders += config->getDataFolder();
    for (const QString& folder : qAsConst(folders))
        if (!folder.trimmed().isEmpty())
            queries->ask(folder, true);
}

void FreeSpaceStatus::answersCame()
{
    // Answers that came in together are acted on once.
    if (applyQueued)
        return;
    applyQueued = true;
    QMetaObject::invokeMethod(this, &FreeSpaceStatus::applyAnswers, Qt::QueuedConnection);
}

void FreeSpaceStatus::applyAnswers()
{
    applyQueued = false;
    const FreeSpaceGuard::Result result = evaluate();
    if (showLabels(result)) {
        labelsChanged = true;
        emit signalLabelsChanged();
    }
    pauseIfShort(result);
}

bool FreeSpaceStatus::showLabels(const FreeSpaceGuard::Result& result)
{
    bool changed = false;
    if (result.labels.size() == driveLabels.size()) {
        // The same drives: only texts change (an unchanged one repaints
        // nothing), the status bar is not laid out again.
        for (int i = 0; i < driveLabels.size(); ++i) {
            const QString text = labelText(result.labels.at(i));
            if (driveLabels.at(i)->text() != text) {
                showText(driveLabels.at(i), text);
                changed = true;
            }
        }
    } else {
        changed = true;
        for (QLabel* label : qAsConst(driveLabels))
            statusBar->removeWidget(label);
        qDeleteAll(driveLabels);
        driveLabels.clear();
        for (const FreeSpaceGuard::DriveLabel& drive : result.labels) {
            // In the bar from the start, so it is measured in the bar's font.
            auto* label = new QLabel(statusBar);
            label->installEventFilter(this);
            showText(label, labelText(drive));
            statusBar->addWidget(label, 0);
            driveLabels.append(label);
        }
    }
    return changed;
}

FreeSpaceGuard::Result FreeSpaceStatus::evaluate() const
{
    AppConfiguration* config = AppConfiguration::getInstance();
    QStringList destinations{config->getDestination()};
    destinations += config->getWatchedFoldersDestinations();
    const FreeSpaceQueries* answers = queries.get();
    return FreeSpaceGuard::evaluate(
            shownDrives,
            [answers](const QString& path, bool folder) { return answers->latest(path, folder); },
            config->getCache(), config->getDownload(), destinations, config->getAutoMiniDiskSpaceAvailable(),
            config->getDataFolder());
}

void FreeSpaceStatus::pauseIfShort(const FreeSpaceGuard::Result& result)
{
    if (FreeSpaceGuard::shouldPause(result, engine.totalSpeed(), engine.connectionCount(), isPaused())) {
        pause();
        QLOG_WARN() << qPrintable(result.message);
        MessageBoxSeam::critical(boxParent, QCoreApplication::translate("MainWindow", "Gravelwick+"),
                                 result.message);
    }
}

void FreeSpaceStatus::noSpace(QTreeWidgetItem* row, const QString& text)
{
    QLOG_ERROR() << qPrintable(text);
    if (row)
        DownloadListRows::setMessage(row, text);
    if (!isPaused())
        pause();
    MessageBoxSeam::critical(boxParent, QCoreApplication::translate("MainWindow", "Gravelwick+"), text);
}
