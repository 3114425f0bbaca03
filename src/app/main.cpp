/*
 * Gives the application its identity before the main window is built, then runs the event loop and
 * returns its exit code.
 */
#include <QApplication>

#include "MainWindow.h"

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationDomain(QStringLiteral("Kovrane"));
    QCoreApplication::setOrganizationName(QStringLiteral("Kovrane"));
    QCoreApplication::setApplicationName(QStringLiteral("Gravelwick_Plus"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.7.1"));
    MainWindow window;
    window.show();
    return app.exec();
}
