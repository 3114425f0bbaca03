#pragma once

#include <QDialog>

class Ui_DialogAbout;

// The "About" box: logo, name and version, thanks, contact and site links,
// and one line on the system the program runs on.
class DialogAbout : public QDialog
{
    Q_OBJECT

public:
    // osReleasePath: where the distribution's name is read; empty: the
    // system's os-release file.
    explicit DialogAbout(QWidget* parent = nullptr, const QString& osReleasePath = QString());
    ~DialogAbout() override;

    // "<distribution> - <word size> bits (<byte order>)".
    static QString systemInfoText(const QString& distribution);

    Ui_DialogAbout* ui;
};
