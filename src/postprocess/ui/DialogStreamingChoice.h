#pragma once

#include <QDialog>
#include <QStringList>

class Ui_DialogStreamingChoice;

// Lets the user pick one entry when a preview has several candidates: a RAR
// set, a video inside it, or a split set. Set exactly one mode flag first.
class DialogStreamingChoice : public QDialog
{
    Q_OBJECT

public:
    explicit DialogStreamingChoice(QWidget* parent = nullptr);
    ~DialogStreamingChoice() override;

    void setLabelText(const QString& text);
    void setChoices(const QStringList& choices);
    // Row of the selected item when exactly one is selected, else 0.
    int selectedIndex() const;

    Ui_DialogStreamingChoice* ui;
    bool rarMode = false;
    bool videoMode = false;
    bool splitMode = false;
};
