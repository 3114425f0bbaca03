#ifndef MAINWINDOW_H
#define MAINWINDOW_H

#include <QMainWindow>

// The program's main window. For now a bare shell with the versioned title;
// the menus, panels and engine wiring are built on top of it.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    static QString versionText();

public slots:
    void handleMessage(const QString &message);

public:
    void processCommandLine(const QStringList &arguments);
    QStringList receivedMessages() const { return m_receivedMessages; }

protected:
    void customEvent(QEvent *event) override;

private:
    QString windowTitleText;
    QStringList m_receivedMessages;
};

#endif
