#pragma once

#include <QDialog>

class Ui_DialogWait;

// A modal box asking the user to wait. It has no close button: only the
// code that opened it closes it.
class DialogWait : public QDialog
{
    Q_OBJECT
public:
    explicit DialogWait(QWidget* parent = nullptr);
    ~DialogWait() override;

    void setText(const QString& text);
    QString text() const;

protected:
    // Escape would close it as any dialog: only its opener may.
    void keyPressEvent(QKeyEvent* event) override;

private:
    Ui_DialogWait* ui;
};
