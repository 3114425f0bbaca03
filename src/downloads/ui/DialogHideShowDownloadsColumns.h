#pragma once

#include <QDialog>

class Ui_DialogHideShowDownloadsColumns;

// Which of the download list's seven columns are shown: titles move between
// a "show" and a "hide" list; OK stores one flag per column and saves the
// configuration file. The last shown column cannot be hidden.
class DialogHideShowDownloadsColumns : public QDialog
{
    Q_OBJECT

public:
    explicit DialogHideShowDownloadsColumns(QWidget* parent = nullptr);
    ~DialogHideShowDownloadsColumns() override;

    Ui_DialogHideShowDownloadsColumns* ui;

public slots:
    void slotButtonHide();
    void slotButtonShow();
    void accept() override;
};
