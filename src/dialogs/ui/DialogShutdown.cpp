#include "dialogs/ui/DialogShutdown.h"

#include "app/AppConfiguration.h"
#include "ui_DialogShutdown.h"
#include "uicommon/ConfigurationNotWritten.h"
#include "uicommon/MessageBoxSeam.h"

namespace {

// A power-off this close ahead leaves no time to change one's mind.
const qint64 MinimumLeadSeconds = 60;

}  // namespace

DialogShutdown::DialogShutdown(QWidget* parent, Clock clockFunction)
    : QDialog(parent), ui(new Ui_DialogShutdown), clock(std::move(clockFunction))
{
    ui->setupUi(this);
    connect(ui->buttonBox, &QDialogButtonBox::accepted, this, &DialogShutdown::slotButtonOk);
    connect(ui->buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(ui->radioButtonShutdownAtDateTime, &QRadioButton::toggled, this,
            &DialogShutdown::slotShutdownDateTimeToggled);

    AppConfiguration* config = AppConfiguration::getInstance();
    ui->checkBoxSaveShutdownConfiguration->setChecked(config->getShutdownSaved());
    switch (config->getShutdownType()) {
    case 1:
        ui->radioButtonCloseApplication->setChecked(true);
        break;
    case 2:
        ui->radioButtonShutdownComputer->setChecked(true);
        break;
    case 3:
        ui->radioButtonSleepComputer->setChecked(true);
        break;
    case 4:
        ui->radioButtonHibernate->setChecked(true);
        break;
    case 5:
        ui->radioButtonShutdownAtDateTime->setChecked(true);
        ui->dateTimeEditShutdown->setEnabled(true);
        break;
    default:
        ui->radioButtonNoShutdown->setChecked(true);
        break;
    }
    ui->dateTimeEditShutdown->setDateTime(config->getShutdownDateTime());
    // Wide enough for the date option and its field in the desktop's font,
    // within the form's largest size.
    resize(size().expandedTo(minimumSizeHint()).boundedTo(maximumSize()));
}

DialogShutdown::~DialogShutdown()
{
    delete ui;
}

void DialogShutdown::slotShutdownDateTimeToggled(bool on)
{
    ui->dateTimeEditShutdown->setEnabled(on);
}

void DialogShutdown::slotButtonOk()
{
    AppConfiguration* config = AppConfiguration::getInstance();
    config->setShutdownSaved(ui->checkBoxSaveShutdownConfiguration->isChecked());

    if (ui->radioButtonNoShutdown->isChecked()) {
        config->setShutdownType(0);
    } else if (ui->radioButtonCloseApplication->isChecked()) {
        config->setShutdownType(1);
    } else if (ui->radioButtonShutdownComputer->isChecked()) {
        config->setShutdownType(2);
    } else if (ui->radioButtonSleepComputer->isChecked()) {
        config->setShutdownType(3);
    } else if (ui->radioButtonHibernate->isChecked()) {
        config->setShutdownType(4);
    } else if (ui->radioButtonShutdownAtDateTime->isChecked()) {
        const QDateTime chosen = ui->dateTimeEditShutdown->dateTime();
        const QDateTime now = clock ? clock() : QDateTime::currentDateTime();
        if (chosen.toSecsSinceEpoch() - now.toSecsSinceEpoch() <= MinimumLeadSeconds) {
            MessageBoxSeam::critical(this, tr("Gravelwick+"),
                                     tr("Date / Time selected will shutdown computer in a too short time. "
                                        "You have to update it."));
            ui->dateTimeEditShutdown->setFocus(Qt::OtherFocusReason);
            return;
        }
        config->setShutdownType(5);
        config->setShutdownDateTime(chosen);
    }

    // The choice is in force for this run even when the file cannot be
    // written; the user is told, since it is then lost at the next start.
    // The dialog is gone by then: the box belongs to its window.
    QWidget* owner = parentWidget();
    config->saveConfigurationInBackground(owner, [owner](bool saved, const QString& error) {
        if (!saved)
            tellConfigurationNotWritten(owner, error);
    });
    accept();
}
