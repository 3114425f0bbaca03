#pragma once

#include <QDialog>
#include <QList>

class RssFolder;

namespace Ui {
class DialogRssFeedAdd;
}

// Asks for the folder and address of a new feed, or shows a feed's folder,
// name and address for a change of name or folder.
class DialogRssFeedAdd : public QDialog
{
    Q_OBJECT
public:
    // folders: the entries of the folder box, in tree order.
    explicit DialogRssFeedAdd(const QList<RssFolder*>& folders, QWidget* parent = nullptr);
    ~DialogRssFeedAdd() override;

    void setAddMode();
    void setModifyMode();
    void setRssFolderId(int id);
    int getRssFolderId() const;
    void setRssName(const QString& name);
    void setRssUrl(const QString& url);
    QString getRssName() const;
    QString getRssUrl() const;

    Ui::DialogRssFeedAdd* form() const { return ui; }

private:
    Ui::DialogRssFeedAdd* ui;
};
