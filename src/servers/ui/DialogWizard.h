#pragma once

#include <QDialog>
#include <QString>

class Ui_DialogWizard;

// The first-run wizard: three pages that describe one server (address,
// login, SSL, connections). It stores nothing; whoever handles accepted()
// reads the accessors.
class DialogWizard : public QDialog
{
    Q_OBJECT

public:
    explicit DialogWizard(QWidget* parent = nullptr);
    ~DialogWizard() override;

    // Back to page 0 with empty fields (the focus stays where it is).
    void resetWizard();

    QString getServerName() const;
    bool isServerSsl() const;
    bool needUserNamePwd() const;
    quint32 getNbConnections() const;
    QString getLogin() const;
    QString getPassword() const;

    Ui_DialogWizard* ui;

public slots:
    void slotNextButton();
    void slotBackButton();

private:
    void showLastPage();
};
