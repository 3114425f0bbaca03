#include "dialogs/ui/DialogWait.h"

#include <QKeyEvent>

#include "ui_DialogWait.h"

DialogWait::DialogWait(QWidget* parent)
    : QDialog(parent, Qt::CustomizeWindowHint | Qt::WindowTitleHint), ui(new Ui_DialogWait)
{
    // The images live in a static library: name them so the linker keeps them.
    Q_INIT_RESOURCE(resources);
    ui->setupUi(this);
}

DialogWait::~DialogWait()
{
    delete ui;
}

void DialogWait::setText(const QString& text)
{
    ui->labelText->setText(text);
}

QString DialogWait::text() const
{
    return ui->labelText->text();
}

void DialogWait::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}
