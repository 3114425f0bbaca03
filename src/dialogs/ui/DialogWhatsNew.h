#pragma once

#include <QDialog>

class Ui_DialogWhatsNew;

// The release notes of this version, page by page.
class DialogWhatsNew : public QDialog
{
    Q_OBJECT

public:
    explicit DialogWhatsNew(QWidget* parent = nullptr);
    ~DialogWhatsNew() override;

    Ui_DialogWhatsNew* ui;

public slots:
    void slotBackButton();
    void slotNextButton();
};
