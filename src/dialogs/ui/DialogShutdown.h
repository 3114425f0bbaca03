#pragma once

#include <QDateTime>
#include <QDialog>

#include <functional>

class Ui_DialogShutdown;

// What happens when the downloads end (nothing, close, power off, standby,
// hibernate) or a power-off at a chosen moment; OK stores the choice in the
// configuration and saves it.
class DialogShutdown : public QDialog
{
    Q_OBJECT

public:
    using Clock = std::function<QDateTime()>;

    // clock: "now" for the check of a chosen moment; empty: the system clock.
    explicit DialogShutdown(QWidget* parent = nullptr, Clock clock = Clock());
    ~DialogShutdown() override;

    Ui_DialogShutdown* ui;

public slots:
    void slotButtonOk();
    void slotShutdownDateTimeToggled(bool on);

private:
    Clock clock;
};
