#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class DialogWebFavourite;
}

// Asks for a favourite's title and address; the caller checks them.
class DialogWebFavourite : public QDialog
{
    Q_OBJECT
public:
    explicit DialogWebFavourite(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~DialogWebFavourite() override;

    void setTitle(const QString& title);
    void setUrl(const QString& url);
    // The fields' texts, trimmed.
    QString getTitle();
    QString getUrl();

private:
    std::unique_ptr<Ui::DialogWebFavourite> ui;
    QString title;
    QString url;
};
