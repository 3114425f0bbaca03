#pragma once

#include <QMainWindow>

#include <memory>

class Ui_MainWindow;

// The program's main window: the designer form with the versioned title; the
// panels and the engine wiring are built on top of it.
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

    // The search page's engine choice, connected by the form itself.
    void slotSearchEngineChanged(int index);

protected:
    void customEvent(QEvent* event) override;

private:
    void bringToFront();

    std::unique_ptr<Ui_MainWindow> ui;
    QString windowTitleText;
};
