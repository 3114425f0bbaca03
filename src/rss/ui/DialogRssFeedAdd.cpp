/*
 * Fills one form that serves both adding and editing a feed, and reads it back trimmed. The
 * constructor leaves it in add mode; an edit calls setModifyMode() first and then sets folder,
 * name and address, as setAddMode() overwrites the name.
 */
#include "rss/ui/DialogRssFeedAdd.h"

#include "rss/RssFolder.h"
#include "ui_DialogRssFeedAdd.h"

DialogRssFeedAdd::DialogRssFeedAdd(const QList<RssFolder*>& folders, QWidget* parent)
    : QDialog(parent), ui(new Ui::DialogRssFeedAdd)
{
    ui->setupUi(this);
    // Folders deleted in this run are not offered: a feed added there would
    // have no row and go with its folder at the next start.
    for (const RssFolder* folder : folders) {
        if (folder->toDelete)
            continue;
        // The id travels as the entry's data, so folders are found by id and not by position,
        // which the skipped ones shift.
        ui->comboBoxFolder->addItem(QIcon(QStringLiteral(":/images/folder_rss.png")), folder->name,
                                    folder->id);
    }
    if (ui->comboBoxFolder->count() > 0)
        ui->comboBoxFolder->setCurrentIndex(0);
    ui->comboBoxFolder->setFocus(Qt::OtherFocusReason);
    setAddMode();
}

DialogRssFeedAdd::~DialogRssFeedAdd()
{
    delete ui;
}

void DialogRssFeedAdd::setAddMode()
{
    ui->labelRssName->hide();
    ui->lineEditRssName->hide();
    // Hidden while adding, yet still read back: this placeholder gives addFeed() the non-empty
    // name it insists on.
    ui->lineEditRssName->setText(tr("..."));
    ui->lineEditRssUrl->setEnabled(true);
    setWindowTitle(tr("Add RSS feed"));
}

void DialogRssFeedAdd::setModifyMode()
{
    ui->labelRssName->show();
    ui->lineEditRssName->show();
    ui->lineEditRssUrl->setEnabled(false);
    setWindowTitle(tr("Modify RSS feed"));
}

void DialogRssFeedAdd::setRssFolderId(int id)
{
    // -1 means the folder is not offered; the box then keeps its current entry.
    const int index = ui->comboBoxFolder->findData(id);
    if (index >= 0)
        ui->comboBoxFolder->setCurrentIndex(index);
}

int DialogRssFeedAdd::getRssFolderId() const
{
    if (ui->comboBoxFolder->count() == 0)
        return 0;
    return ui->comboBoxFolder->currentData().toInt();
}

void DialogRssFeedAdd::setRssName(const QString& name)
{
    ui->lineEditRssName->setText(name);
}

void DialogRssFeedAdd::setRssUrl(const QString& url)
{
    ui->lineEditRssUrl->setText(url);
}

QString DialogRssFeedAdd::getRssName() const
{
    return ui->lineEditRssName->text().trimmed();
}

QString DialogRssFeedAdd::getRssUrl() const
{
    return ui->lineEditRssUrl->text().trimmed();
}
