#include "MainWindow.h"

#include <QEvent>

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
{
    windowTitleText = tr("Gravelwick+ ") + versionText();
    setWindowTitle(windowTitleText);
    resize(1024, 700);
}

MainWindow::~MainWindow() = default;

QString MainWindow::versionText()
{
    // Release 1.7 printed with one decimal, then the build number.
    return QString::number(1.7, 'f', 1) + QLatin1Char('.') + QString::number(1, 10);
}

void MainWindow::handleMessage(const QString &message)
{
    m_receivedMessages.append(message);
}

void MainWindow::processCommandLine(const QStringList &arguments)
{
    Q_UNUSED(arguments);
}

void MainWindow::customEvent(QEvent *event)
{
    QMainWindow::customEvent(event);
}
