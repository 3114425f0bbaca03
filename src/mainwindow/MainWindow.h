#pragma once

#include <QMainWindow>

// The program's main window. For now a bare shell with the versioned title;
// the menus, panels and engine wiring are built on top of it.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    static QString versionText();

    // The program's own command line (arguments after the program name).
    void processCommandLine(const QStringList& arguments);

public slots:
    // One text from a later start of the program.
    void handleMessage(const QString& message);

protected:
    void customEvent(QEvent* event) override;

private:
    void bringToFront();

    QString windowTitleText;
};
