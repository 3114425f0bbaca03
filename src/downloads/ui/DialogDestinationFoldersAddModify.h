#pragma once

#include <QDialog>
#include <QString>

class Ui_DialogDestinationFoldersAddModify;

// One named destination: a label and a folder chosen with the browse button.
class DialogDestinationFoldersAddModify : public QDialog
{
    Q_OBJECT

public:
    explicit DialogDestinationFoldersAddModify(QWidget* parent = nullptr);
    ~DialogDestinationFoldersAddModify() override;

    void setValues(const QString& label, const QString& path);
    QString getLabel() const { return label; }
    QString getPath() const { return path; }

    Ui_DialogDestinationFoldersAddModify* ui;

public slots:
    void slotButtonOk();
    void slotButtonSearchPath();

private:
    QString label;
    QString path;
};
