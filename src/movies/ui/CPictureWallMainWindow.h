#pragma once

#include <QHash>
#include <QString>
#include <QWidget>

#include "ui_PictureWallMainWindowDesignerUI.h"

// The "Image Viewer" window: the picture wall above a bar with the current
// folder and the button that chooses another one.
class CPictureWallMainWindow : public QWidget, public Ui::PictureWallMainWindowDesignerUI
{
    Q_OBJECT
public:
    explicit CPictureWallMainWindow(QWidget* parent);
    ~CPictureWallMainWindow() override;

signals:
    void directoryChangedSignal(QString directoryPath);
    void googleSearchOptionSelected();
    void localImageViewerSelected();
    void googleSearchResult(QHash<QString, QString> result);

public slots:
    void changeDirectorySlot();
    void startNewGoogleSearch();
    void selectGoogleSearchOption(bool checked);
    void selectLocalImageViewerSelected(bool checked);

protected:
    void closeEvent(QCloseEvent* event) override;
};
