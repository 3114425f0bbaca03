#pragma once

#include <QDialog>
#include <QHash>
#include <QString>

#include <memory>

class WebConfiguration;

namespace Ui {
class DialogWebOptions;
}

// Edits the favourites (in place, or deletes them), the home page and the
// browser's flags. The caller stores the members once the dialog is accepted.
class DialogWebOptions : public QDialog
{
    Q_OBJECT
public:
    DialogWebOptions(const WebConfiguration& settings, QWidget* parent = nullptr,
                     Qt::WindowFlags flags = Qt::WindowFlags());
    ~DialogWebOptions() override;

    QHash<QString, QString> favourites;
    QString homePage;
    bool homePageLaunch = false;
    bool pluginsEnabled = false;
    bool javaEnabled = false;
    bool javascriptEnabled = false;
    bool restoreTabs = false;

    // Stores the accepted values into the settings.
    void storeInto(WebConfiguration* settings) const;

public slots:
    void deleteSelectedFavourites();
    void onOkClicked();

private:
    std::unique_ptr<Ui::DialogWebOptions> ui;
};
