#pragma once

#include <QObject>
#include <QString>

class QCheckBox;
class QLineEdit;
class QPushButton;
class QToolBox;
class QWidget;

// The settings dialog's widgets of the e-mail group, by pointer.
struct MailSettingsWidgets
{
    QToolBox* toolBox = nullptr;  // switched to page 0 when a field is refused
    QCheckBox* checkBoxMailEnable = nullptr;
    QCheckBox* checkBoxMailSsl = nullptr;
    QLineEdit* lineEditMailServer = nullptr;
    QLineEdit* lineEditMailPort = nullptr;
    QLineEdit* lineEditMailUser = nullptr;
    QLineEdit* lineEditMailPassword = nullptr;
    QLineEdit* lineEditMailRecipients = nullptr;
    QPushButton* pushButtonMailTest = nullptr;
};

// The live rules of the e-mail group (switching it on and off, the port
// that follows the SSL switch) and the test mail. The settings dialog
// creates one over its form's widgets, shows the stored values, then calls
// connectSslRule(), so showing a stored SSL flag never changes the port.
class MailSettingsPage : public QObject
{
    Q_OBJECT
public:
    // messageParent: the parent of the message boxes (the dialog's parent window).
    MailSettingsPage(const MailSettingsWidgets& widgets, QWidget* messageParent, QObject* parent = nullptr);

    void connectSslRule();

    // Tests shorten the notifier's waits (0 keeps its own).
    void setTimeouts(int connectMs, int silenceMs);

    // The port field as a port: 0 when it is not a number from 1 to 65535.
    static int portOf(const QString& text);

public slots:
    void slotMailEnableStateChanged(int state);
    void slotMailSslStateChanged(int state);
    void slotButtonMailTest();
    void slotMailTestFinished(bool success, const QString& text);

private:
    void refuse(const QString& text, QLineEdit* field);
    void showConnectError(const QString& error);

    MailSettingsWidgets w;
    QWidget* messageParent;
    int connectTimeoutMs = 0;
    int silenceTimeoutMs = 0;
};
