/*
 * Copies the settings into the form when built, and on OK gathers the form into the public
 * members. The WebConfiguration stays untouched until the caller runs storeInto, so cancelling the
 * dialog changes nothing. Favourites are edited directly in the table, which is checked row by row
 * before the dialog accepts.
 */
#include "web/ui/DialogWebOptions.h"

#include <QSet>
#include <algorithm>

#include "app/WebConfiguration.h"
#include "ui_DialogWebOptions.h"
#include "uicommon/MessageBoxSeam.h"

DialogWebOptions::DialogWebOptions(const WebConfiguration& settings, QWidget* parent, Qt::WindowFlags flags)
    : QDialog(parent, flags), ui(new Ui::DialogWebOptions)
{
    ui->setupUi(this);
    QTableWidget* table = ui->tableWidgetFavourites;
    table->setHorizontalHeaderLabels({tr("Name"), tr("URL")});
    // Filled unsorted, so each row keeps its name beside its address; the
    // rows stand in the order of the menu and the settings file.
    table->setSortingEnabled(false);
    QStringList names = settings.getFavourites().keys();
    // Sorted by name, so the rows do not depend on the order in which the container yields its
    // keys.
    names.sort();
    for (const QString& name : qAsConst(names)) {
        const int row = table->rowCount();
        table->insertRow(row);
        table->setItem(row, 0, new QTableWidgetItem(name));
        table->setItem(row, 1, new QTableWidgetItem(settings.getFavourites().value(name)));
    }
    table->setSortingEnabled(true);
    ui->lineEditHomePage->setText(settings.getHomePage());
    ui->checkBoxLoadHomePageAtStartup->setChecked(settings.getHomePageLaunch());
    ui->checkBoxPluginsEnabled->setChecked(settings.getPluginsEnabled());
    ui->checkBoxJavaEnabled->setChecked(settings.getJavaEnabled());
    ui->checkBoxJavascriptEnabled->setChecked(settings.getJavascriptEnabled());
    ui->checkBoxRestoreWebTabs->setChecked(settings.getWebRestoreTabsEnabled());
}

DialogWebOptions::~DialogWebOptions() = default;

// Row numbers are collected first, since removing rows alters the selection being read. They are
// then removed from the highest down, so the lower numbers stay valid: with rows 1 and 3 selected,
// 3 goes first and 1 still means the same row.
void DialogWebOptions::deleteSelectedFavourites()
{
    QTableWidget* table = ui->tableWidgetFavourites;
    QList<int> rows;
    for (const QModelIndex& index : table->selectionModel()->selectedRows(0))
        rows << index.row();
    std::sort(rows.begin(), rows.end());
    for (int i = rows.size() - 1; i >= 0; --i)
        table->removeRow(rows.at(i));
}

// Any refused row returns before accept(), so the dialog stays open for the user to correct it.
// The favourites gathered up to then are dropped by the clear() at the next attempt.
void DialogWebOptions::onOkClicked()
{
    favourites.clear();
    QTableWidget* table = ui->tableWidgetFavourites;
    for (int row = 0; row < table->rowCount(); ++row) {
        const QTableWidgetItem* nameItem = table->item(row, 0);
        const QTableWidgetItem* urlItem = table->item(row, 1);
        // Names are compared after trimming, so "News" and "News " count as the same. A cell
        // without an item reads as empty text.
        const QString name = nameItem ? nameItem->text().trimmed() : QString();
        if (favourites.contains(name)) {
            MessageBoxSeam::critical(this, tr("Gravelwick+"),
                                     tr("Favourite's name \"%1\" must be unique").arg(name));
            return;
        }
        const QString url = urlItem ? urlItem->text().trimmed() : QString();
        if (url.isEmpty()) {
            MessageBoxSeam::critical(this, tr("Gravelwick+"),
                                     tr("\"%1\" favourite's URL mustn't be empty").arg(name));
            return;
        }
        favourites.insert(name, url);
    }
    homePage = ui->lineEditHomePage->text().trimmed();
    homePageLaunch = ui->checkBoxLoadHomePageAtStartup->isChecked();
    pluginsEnabled = ui->checkBoxPluginsEnabled->isChecked();
    javaEnabled = ui->checkBoxJavaEnabled->isChecked();
    javascriptEnabled = ui->checkBoxJavascriptEnabled->isChecked();
    restoreTabs = ui->checkBoxRestoreWebTabs->isChecked();
    accept();
}

// Call it only after the dialog was accepted: until onOkClicked has filled them, the members hold
// empty texts and false, which would overwrite the settings. The favourites are replaced as a
// whole, so deleted entries and old names of renamed ones disappear.
void DialogWebOptions::storeInto(WebConfiguration* settings) const
{
    settings->setHomePage(homePage);
    settings->setHomePageLaunch(homePageLaunch);
    settings->getFavourites() = favourites;
    settings->setPluginsEnabled(pluginsEnabled);
    settings->setJavaEnabled(javaEnabled);
    settings->setJavascriptEnabled(javascriptEnabled);
    settings->setWebRestoreTabsEnabled(restoreTabs);
}
