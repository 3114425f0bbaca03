// The proxy page of the settings dialog: no proxy, a proxy found by asking
// the system (automatic), or one typed by the user (manual).
#include <QCoreApplication>
#include <QNetworkProxy>

#include "app/AppConfiguration.h"
#include "dialogs/ui/DialogSettings.h"
#include "dialogs/ui/SettingsRules.h"
#include "engine/ProxyInstance.h"
#include "ui_DialogSettings.h"
#include "uicommon/MessageBoxSeam.h"

namespace {

// Fills, switches, checks and saves the proxy page. The manual radio button decides which branch
// slotProxyEnabled takes, and leaving manual mode leads back into that slot for the automatic one.
// Automatic mode takes its proxies from the configuration's detected list, running the blocking
// system lookup only when that list is empty, and ties table rows to proxies by host name.
// checkProxy must pass before saveProxy runs, because saveProxy narrows the port to 16 bits
// without testing it. Saving both stores the settings and puts the proxy in force for the whole
// application.
const int kPageProxy = 4;
const int kDefaultProxyPort = 8080;

}  // namespace

void DialogSettings::fillProxyPage()
{
    AppConfiguration* config = AppConfiguration::getInstance();
    // With no proxy in use the page keeps the state the form gave it, and none of the stored
    // values are shown.
    if (!config->getProxyEnabled())
        return;
    if (config->getProxyAutoDetect()) {
        // Unchecks the manual mode, whose slot enters the automatic one.
        ui->radioButtonProxyModeAutomatic->setChecked(true);
    } else {
        ui->radioButtonProxyModeManual->setChecked(true);
        ui->lineEditProxyHostName->setText(config->getProxyName());
        // The store holds the QNetworkProxy type number, not the position in the combo box, so it
        // is mapped here and mapped back in saveProxy.
        ui->comboBoxProxyType->setCurrentIndex(SettingsRules::indexForProxyType(config->getProxyType()));
        ui->lineEditProxyPort->setText(QString::number(config->getProxyPort()));
    }
    // Comes after the choice of mode, because slotProxyEnabled looks at the manual button to
    // decide what to enable.
    ui->radioButtonProxyEnabled->setChecked(true);
    ui->lineEditProxyLogin->setText(config->getProxyLogin());
    ui->lineEditProxyPassword->setText(config->getProxyPassword());
}

bool DialogSettings::lookUpProxies(bool fromRefreshButton)
{
    ui->labelInfoSearchProxies->show();
    // The button is off before events are processed, so a second click cannot start another lookup
    // inside this one.
    if (fromRefreshButton)
        ui->pushButtonRefreshProxies->setEnabled(false);
    // Paints the label before the lookup blocks the window.
    QCoreApplication::processEvents();

    ProxyInstance lookup;
    QList<QNetworkProxy> found = lookup.getSystemProxies();

    QTableWidget* table = ui->tableWidgetListProxies;
    for (int row = table->rowCount() - 1; row >= 0; --row)
        table->removeRow(row);
    // Entries meaning a direct connection are dropped, as there is no host to offer. Going
    // backwards keeps the remaining indexes valid: removing index 2 moves only entries already
    // examined.
    for (int i = found.size() - 1; i >= 0; --i)
        if (found.at(i).type() == QNetworkProxy::NoProxy)
            found.removeAt(i);
    for (int i = 0; i < found.size(); ++i) {
        table->insertRow(i);
        table->setItem(i, 0, new QTableWidgetItem(found.at(i).hostName()));
    }
    // Stored before a cell is made current, since slotProxyCurrentItemChanged takes the proxy's
    // details from the configuration and not from the table.
    AppConfiguration::getInstance()->setSystemProxies(found);

    if (found.isEmpty()) {
        MessageBoxSeam::critical(parentWidget(), tr("Gravelwick+"), tr("No proxy found !"));
        // After a refresh the page falls back to no proxy here; otherwise slotProxyEnabled sees
        // the false result and turns to manual mode itself.
        if (fromRefreshButton)
            ui->radioButtonNoProxy->setChecked(true);
    } else {
        table->setCurrentCell(0, 0);
    }
    if (fromRefreshButton)
        ui->pushButtonRefreshProxies->setEnabled(true);
    ui->labelInfoSearchProxies->hide();
    return !found.isEmpty();
}

void DialogSettings::rebuildProxyTable()
{
    QTableWidget* table = ui->tableWidgetListProxies;
    for (int row = table->rowCount() - 1; row >= 0; --row)
        table->removeRow(row);
    // Reuses the proxies already detected, so re-entering automatic mode does not block the window
    // with another lookup.
    const QList<QNetworkProxy> proxies = AppConfiguration::getInstance()->getDetectedProxies();
    const QString storedName = AppConfiguration::getInstance()->getProxyName();
    int current = -1;
    for (int i = 0; i < proxies.size(); ++i) {
        table->insertRow(i);
        table->setItem(i, 0, new QTableWidgetItem(proxies.at(i).hostName()));
        if (proxies.at(i).hostName() == storedName)
            current = i;
    }
    // Without a match for the stored name no row is made current, a case saveProxy allows for.
    if (current >= 0)
        table->setCurrentCell(current, 0);
}

void DialogSettings::slotButtonProxyRefresh()
{
    lookUpProxies(true);
}

void DialogSettings::slotProxyEnabled(bool enabled)
{
    ui->radioButtonProxyModeManual->setEnabled(enabled);
    ui->radioButtonProxyModeAutomatic->setEnabled(enabled);
    ui->labelProxyHostName->setEnabled(enabled);

    // Manual mode: the typed fields follow the switch, while the detected list and its refresh
    // button stay off in either case.
    if (ui->radioButtonProxyModeManual->isChecked()) {
        for (QWidget* w :
             {static_cast<QWidget*>(ui->lineEditProxyHostName), static_cast<QWidget*>(ui->labelProxyLogin),
              static_cast<QWidget*>(ui->labelProxyPassword), static_cast<QWidget*>(ui->lineEditProxyLogin),
              static_cast<QWidget*>(ui->lineEditProxyPassword), static_cast<QWidget*>(ui->labelProxyType),
              static_cast<QWidget*>(ui->comboBoxProxyType), static_cast<QWidget*>(ui->labelProxyPort),
              static_cast<QWidget*>(ui->lineEditProxyPort)})
            w->setEnabled(enabled);
        ui->tableWidgetListProxies->setEnabled(false);
        ui->pushButtonRefreshProxies->setEnabled(false);
        return;
    }

    if (enabled) {
        // The lookup runs only when nothing has been detected yet; otherwise the table is rebuilt
        // from the known proxies with the stored one current.
        if (AppConfiguration::getInstance()->getDetectedProxies().isEmpty()) {
            if (!lookUpProxies(false)) {
                // Nothing to choose from: the user types one instead.
                ui->radioButtonProxyModeManual->setChecked(true);
                // Leaves before the code below, which would disable the type and port fields that
                // manual entry needs.
                return;
            }
        } else {
            rebuildProxyTable();
        }
    }

    for (QWidget* w :
         {static_cast<QWidget*>(ui->lineEditProxyHostName), static_cast<QWidget*>(ui->tableWidgetListProxies),
          static_cast<QWidget*>(ui->labelProxyLogin), static_cast<QWidget*>(ui->labelProxyPassword),
          static_cast<QWidget*>(ui->lineEditProxyLogin), static_cast<QWidget*>(ui->lineEditProxyPassword),
          static_cast<QWidget*>(ui->pushButtonRefreshProxies)})
        w->setEnabled(enabled);
    // Type and port come from the detected proxy in automatic mode, so they stay locked whether
    // the proxy is on or off.
    for (QWidget* w :
         {static_cast<QWidget*>(ui->comboBoxProxyType), static_cast<QWidget*>(ui->labelProxyType),
          static_cast<QWidget*>(ui->lineEditProxyPort), static_cast<QWidget*>(ui->labelProxyPort)})
        w->setEnabled(false);
}

void DialogSettings::slotProxyManualEnabled(bool manual)
{
    ui->labelProxyHostName->setEnabled(manual);
    ui->lineEditProxyHostName->setEnabled(manual);
    ui->tableWidgetListProxies->setEnabled(!manual);
    ui->pushButtonRefreshProxies->setEnabled(!manual);
    ui->comboBoxProxyType->setEnabled(manual);
    ui->lineEditProxyPort->setEnabled(manual);
    ui->labelProxyType->setEnabled(manual);
    ui->labelProxyPort->setEnabled(manual);
    ui->lineEditProxyLogin->setEnabled(true);
    ui->lineEditProxyPassword->setEnabled(true);
    if (manual) {
        // The information text describes a detected proxy and would not fit one typed by hand.
        ui->textEditProxyInfo->clear();
        ui->lineEditProxyHostName->setFocus();
    } else {
        ui->lineEditProxyHostName->setFocus();
        // By now the manual button is unchecked, so this call takes the automatic branch: it fills
        // the table, or returns to manual mode when no proxy is found.
        slotProxyEnabled(true);
    }
}

void DialogSettings::slotProxyCurrentItemChanged(QTableWidgetItem* current, QTableWidgetItem* previous)
{
    Q_UNUSED(previous);
    // There is no current item once the table has been emptied, as happens during each rebuild;
    // the fields then keep their last values.
    if (!current)
        return;
    const QList<QNetworkProxy> proxies = AppConfiguration::getInstance()->getDetectedProxies();
    for (const QNetworkProxy& proxy : proxies) {
        if (proxy.hostName() != current->text())
            continue;
        // The name comes from the detected entry, so it is shown but cannot be edited.
        ui->lineEditProxyHostName->setEnabled(false);
        ui->lineEditProxyHostName->setText(proxy.hostName());
        ui->textEditProxyInfo->setHtml(SettingsRules::proxyInformation(proxy));
        ui->lineEditProxyPort->setText(QString::number(proxy.port()));
    }
}

bool DialogSettings::checkProxy()
{
    // Only a manual proxy has typed values to check; the other modes pass at once.
    if (!ui->radioButtonProxyEnabled->isChecked() || !ui->radioButtonProxyModeManual->isChecked())
        return true;
    if (ui->lineEditProxyHostName->text().trimmed().isEmpty())
        return refuse(tr("You must enter the Proxy Host name in manual mode"), kPageProxy,
                      ui->lineEditProxyHostName, false);
    // An empty or zero port means the default one; anything past the
    // port range would reach the proxy cut to 16 bits.
    const int port = ui->lineEditProxyPort->text().toInt();
    // 0 passes and becomes 8080 in saveProxy, while 70000 is refused, since cut to 16 bits it
    // would turn into 4464.
    if (port < 0 || port > 65535)
        return refuse(tr("The Proxy port must be between 1 and 65535"), kPageProxy, ui->lineEditProxyPort);
    return true;
}

void DialogSettings::saveProxy()
{
    AppConfiguration* config = AppConfiguration::getInstance();
    QTableWidget* table = ui->tableWidgetListProxies;
    const bool enabled = ui->radioButtonProxyEnabled->isChecked();

    // An automatic proxy needs at least one row. With an empty table neither this branch nor the
    // manual one applies, and the proxy is stored as disabled at the end.
    if (enabled && ui->radioButtonProxyModeAutomatic->isChecked() && table->rowCount() > 0) {
        // The selected row; a table rebuilt without a match for the stored
        // name has none, and then the current or the first row counts.
        QTableWidgetItem* chosen = nullptr;
        const QList<QTableWidgetItem*> selected = table->selectedItems();
        if (!selected.isEmpty())
            chosen = selected.first();
        else if (table->currentItem())
            chosen = table->currentItem();
        else
            chosen = table->item(0, 0);
        const QString name = chosen ? chosen->text() : QString();
        config->setProxyEnabled(true);
        config->setProxyAutoDetect(true);
        config->setProxyName(name);
        config->setProxyLogin(ui->lineEditProxyLogin->text());
        config->setProxyPassword(ui->lineEditProxyPassword->text());
        for (const QNetworkProxy& detected : config->getDetectedProxies()) {
            if (detected.hostName() != name)
                continue;
            // Login and password go onto a copy, so the detected entry stays as the lookup found
            // it.
            QNetworkProxy proxy(detected);
            proxy.setUser(ui->lineEditProxyLogin->text());
            proxy.setPassword(ui->lineEditProxyPassword->text());
            // Takes effect at once for Qt connections that have no proxy of their own. If no
            // detected proxy matches the name, the one in force is left unchanged.
            QNetworkProxy::setApplicationProxy(proxy);
            config->setCurrentProxy(proxy);
            break;
        }
        return;
    }

    if (enabled && ui->radioButtonProxyModeManual->isChecked()) {
        const QString host = ui->lineEditProxyHostName->text().trimmed();
        int port = ui->lineEditProxyPort->text().toInt();
        // An empty field, or text that is not a number, converts to 0 and so takes the default
        // port.
        if (port < 1)
            port = kDefaultProxyPort;
        const QNetworkProxy::ProxyType type =
                SettingsRules::proxyTypeForIndex(ui->comboBoxProxyType->currentIndex());
        // The cast cannot cut the port: checkProxy has limited it to 65535, and the default has
        // replaced 0.
        QNetworkProxy proxy(type, host, quint16(port), ui->lineEditProxyLogin->text(),
                            ui->lineEditProxyPassword->text());
        config->setProxyEnabled(true);
        config->setProxyAutoDetect(false);
        config->setProxyName(host);
        config->setProxyLogin(ui->lineEditProxyLogin->text());
        config->setProxyPassword(ui->lineEditProxyPassword->text());
        // Stores the port after the default is applied, so a field left empty shows 8080 when the
        // dialog is next filled.
        config->setProxyPort(port);
        config->setProxyType(int(type));
        QNetworkProxy::setApplicationProxy(proxy);
        config->setCurrentProxy(proxy);
        return;
    }

    // Name and credentials are blanked along with the switch; the stored port, type and detection
    // mode are not touched.
    config->setProxyEnabled(false);
    config->setProxyName(QString());
    config->setProxyLogin(QString());
    config->setProxyPassword(QString());
    const QNetworkProxy none(QNetworkProxy::NoProxy, QString(), 0, QString(), QString());
    // Replaces the proxy set by an earlier save, so new connections go direct without a restart.
    QNetworkProxy::setApplicationProxy(none);
    config->setCurrentProxy(none);
}
