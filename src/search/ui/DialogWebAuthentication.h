#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class DialogWebAuthentication;
}

// Asks for a web site's login and password.
class DialogWebAuthentication : public QDialog
{
    Q_OBJECT
public:
    explicit DialogWebAuthentication(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~DialogWebAuthentication() override;

    void setIntroText(const QString& text);
    QString getLogin() const;
    QString getPassword() const;

    // Installs the dialog as the network access's login prompt; a window
    // is found from the manager's parent.
    static void installAsPrompt();

private:
    std::unique_ptr<Ui::DialogWebAuthentication> ui;
};
