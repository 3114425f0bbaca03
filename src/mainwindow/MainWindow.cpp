#include "mainwindow/MainWindow.h"

#include <QCoreApplication>
#include <QEvent>

#include "QsLog/QsLog.h"
#include "mainwindow/MDPriorityChangeEvent.h"
#include "platform/SystemPriority.h"
#include "ui_MainWindow.h"

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent), ui(new Ui_MainWindow)
{
    // The images live in a static library: name them so the linker keeps them.
    Q_INIT_RESOURCE(resources);
    ui->setupUi(this);
    windowTitleText = tr("Gravelwick+ ") + versionText();
    setWindowTitle(windowTitleText);
}

MainWindow::~MainWindow() = default;

QString MainWindow::versionText()
{
    // Release 1.7 printed with one decimal, then the build number.
    return QString::number(1.7, 'f', 1) + QLatin1Char('.') + QString::number(1, 10);
}

void MainWindow::slotSearchEngineChanged(int index)
{
    // The search page chooses its site client here once that page is built.
    Q_UNUSED(index);
}

void MainWindow::bringToFront()
{
    if (!isVisible()) {
        show();
        return;
    }
    if (isMaximized())
        showMaximized();
    else
        showNormal();
    activateWindow();
    raise();
}

void MainWindow::customEvent(QEvent* event)
{
    if (event->type() != MDPriorityChangeEvent::EventType) {
        event->ignore();
        return;
    }
    const QThread::Priority priority = static_cast<MDPriorityChangeEvent*>(event)->priority;
    // A refused change (raising priority needs privileges) keeps the old class.
    SystemPriority::setProcessPriority(priority);
    QCoreApplication::instance()->thread()->setPriority(priority);
    QThread::currentThread()->setPriority(priority);
    event->accept();
}
