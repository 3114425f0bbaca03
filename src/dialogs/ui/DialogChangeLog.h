#pragma once

#include <QDialog>

class Ui_DialogChangeLog;

// The program's change log, "ChangeLog.txt" next to the program.
class DialogChangeLog : public QDialog
{
    Q_OBJECT

public:
    // path: the file to show; empty: the one next to the program.
    explicit DialogChangeLog(QWidget* parent = nullptr, const QString& path = QString());
    ~DialogChangeLog() override;

    static QString defaultPath();

    Ui_DialogChangeLog* ui;
};
