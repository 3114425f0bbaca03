#pragma once

#include <QDialog>

class Ui_DialogServerEditCounter;

// A server's byte counter typed in whole MiB.
class DialogServerEditCounter : public QDialog
{
    Q_OBJECT

public:
    explicit DialogServerEditCounter(QWidget* parent = nullptr);
    ~DialogServerEditCounter() override;

    // Shows bytes in whole MiB (truncated).
    void setCounterValue(quint64 bytes);
    // The typed MiB in bytes; text that is not a number gives 0.
    quint64 getCounterValue() const;

    Ui_DialogServerEditCounter* ui;

private:
    quint64 value = 0;
};
