/*
 * Steps through the pages of a stacked widget, where each button moves one page and then updates
 * the enabled state of both buttons.
 */
#include "dialogs/ui/DialogWhatsNew.h"

#include "ui_DialogWhatsNew.h"

DialogWhatsNew::DialogWhatsNew(QWidget* parent) : QDialog(parent), ui(new Ui_DialogWhatsNew)
{
    ui->setupUi(this);
    connect(ui->pushButtonBack, &QPushButton::clicked, this, &DialogWhatsNew::slotBackButton);
    connect(ui->pushButtonNext, &QPushButton::clicked, this, &DialogWhatsNew::slotNextButton);
    ui->stackedWidget->setCurrentIndex(0);
}

DialogWhatsNew::~DialogWhatsNew()
{
    delete ui;
}

void DialogWhatsNew::slotNextButton()
{
    const int i = ui->stackedWidget->currentIndex();
    const int count = ui->stackedWidget->count();
    // An index past the last page leaves the page where it is.
    ui->stackedWidget->setCurrentIndex(i + 1);
    ui->pushButtonBack->setEnabled(true);
    // With 4 pages, leaving index 2 shows index 3, and 3 < 3 turns Next off on the last page.
    ui->pushButtonNext->setEnabled(i + 1 < count - 1);
}

void DialogWhatsNew::slotBackButton()
{
    const int i = ui->stackedWidget->currentIndex();
    ui->stackedWidget->setCurrentIndex(i - 1);
    ui->pushButtonNext->setEnabled(true);
    ui->pushButtonBack->setEnabled(i - 1 > 0);
}
