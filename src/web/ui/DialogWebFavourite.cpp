/*
 * The setters fill the form, and the getters read it back and refresh the members, so an edit
 * shows up only through a getter.
 */
#include "web/ui/DialogWebFavourite.h"

#include "ui_DialogWebFavourite.h"

DialogWebFavourite::DialogWebFavourite(QWidget* parent, Qt::WindowFlags flags)
    : QDialog(parent, flags), ui(new Ui::DialogWebFavourite)
{
    ui->setupUi(this);
}

// Defined here, where the form's type is complete, as unique_ptr needs to delete it.
DialogWebFavourite::~DialogWebFavourite() = default;

void DialogWebFavourite::setTitle(const QString& given)
{
    title = given;
    ui->lineEditTitle->setText(given);
}

void DialogWebFavourite::setUrl(const QString& given)
{
    url = given;
    ui->lineEditUrl->setText(given);
}

QString DialogWebFavourite::getTitle()
{
    title = ui->lineEditTitle->text().trimmed();
    return title;
}

QString DialogWebFavourite::getUrl()
{
    url = ui->lineEditUrl->text().trimmed();
    return url;
}
