/*
 * Joins the window's controls to the picture wall by signals. A chosen folder is written to the
 * label, which is where this class keeps the current folder, and then sent to the wall through
 * directoryChangedSignal. Search results reach the wall through googleSearchResult, and
 * startNewGoogleSearch empties it beforehand.
 */
#include "movies/ui/CPictureWallMainWindow.h"

#include <QCloseEvent>

#include "uicommon/MessageBoxSeam.h"

CPictureWallMainWindow::CPictureWallMainWindow(QWidget* parent) : QWidget(parent)
{
    Q_INIT_RESOURCE(resources);
    setupUi(this);
    connect(m_pDirectorySelectionToolButton, &QToolButton::pressed, this,
            &CPictureWallMainWindow::changeDirectorySlot);
    connect(this, &CPictureWallMainWindow::directoryChangedSignal, m_pMainPictureWallArea,
            &CMainPictureWallArea::loadImagesFromDirectoryRecursivelySlot);
    connect(this, &CPictureWallMainWindow::googleSearchResult, m_pMainPictureWallArea,
            &CMainPictureWallArea::showGoogleImageResult);
}

CPictureWallMainWindow::~CPictureWallMainWindow() = default;

void CPictureWallMainWindow::closeEvent(QCloseEvent* event)
{
    // A closed viewer is only hidden, and never shown again (the next one
    // starts empty): it must not go on decoding the folder and holding its
    // pictures in the background.
    m_pMainPictureWallArea->cleanAllResults();
    QWidget::closeEvent(event);
}

void CPictureWallMainWindow::changeDirectorySlot()
{
    const QString path = MessageBoxSeam::getExistingDirectory(this, tr("Open Directory"),
                                                              m_pCurrentOpenDirectoryPathLabel->text());
    // With an empty path nothing is emitted, so the label and the wall keep the folder they have.
    if (path.isEmpty())
        return;
    m_pCurrentOpenDirectoryPathLabel->setText(path);
    emit directoryChangedSignal(path);
}

void CPictureWallMainWindow::startNewGoogleSearch()
{
    m_pMainPictureWallArea->cleanAllResults();
}

void CPictureWallMainWindow::selectGoogleSearchOption(bool checked)
{
    // The call for an option being switched off is ignored, so of two options that change together
    // only the newly chosen one sets the folder controls and emits its signal.
    if (!checked)
        return;
    m_pCurrentOpenDirectoryPathLabel->hide();
    m_pDirectorySelectionToolButton->hide();
    emit googleSearchOptionSelected();
}

void CPictureWallMainWindow::selectLocalImageViewerSelected(bool checked)
{
    if (!checked)
        return;
    m_pCurrentOpenDirectoryPathLabel->show();
    m_pDirectorySelectionToolButton->show();
    emit localImageViewerSelected();
}
