/*
 * Sets the look of the form's download graph through its setting object: background, grid
 * divisions and colours, then how the scale finds its limits.
 */
#include "mainwindow/MainWindow.h"

#include "servers/ChartXYBorder.h"
#include "servers/ChartXYGrid.h"
#include "servers/ChartXYScale.h"
#include "servers/ChartXYSetting.h"
#include "servers/ui/ChartXY.h"
#include "ui_MainWindow.h"

void MainWindow::setUpServersChart()
{
    ChartXYSetting* setting = ui->DownloadGraph->setting();
    setting->border()->setBackgroundColor(Qt::white);
    setting->grid()->tickX()->setLineCount(4);
    setting->grid()->tickX()->setMarkCount(5);
    setting->grid()->tickY()->setLineCount(5);
    setting->grid()->tickY()->setMarkCount(1);
    setting->grid()->setColor(QColor(192, 192, 192));
    setting->grid()->setLineColor(Qt::black);
    // The Y axis follows the speeds, rounded to whole grid steps.
    setting->scale()->setSecondAxisAutoLimits(true);
    setting->scale()->setRoundLimits(true);
    // Comes after the last setter, so a single update of the chart covers all the values set
    // above.
    ui->DownloadGraph->updateChart();
}
