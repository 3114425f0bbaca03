#pragma once

#include <QDialog>

class Ui_DialogDestinationFolders;

// Edits the named destination folders as a table; only OK stores them and
// writes the configuration file.
class DialogDestinationFolders : public QDialog
{
    Q_OBJECT

public:
    explicit DialogDestinationFolders(QWidget* parent = nullptr);
    ~DialogDestinationFolders() override;

    Ui_DialogDestinationFolders* ui;

public slots:
    void slotButtonOk();
    void slotAddDestination();
    void slotDeleteDestination();
    void slotModifyDestination();

private:
    void sortByLabel();
};
