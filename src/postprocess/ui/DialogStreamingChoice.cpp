/*
 * Fills a list with one row per choice, in the order given, and reports the pick as a row number,
 * which serves as an index into those choices. The mode flags are read only while the rows are
 * made, so setting one later changes neither text nor icons.
 */
#include "postprocess/ui/DialogStreamingChoice.h"

#include <QFileInfo>
#include <QIcon>
#include <QListWidgetItem>

#include "ui_DialogStreamingChoice.h"

DialogStreamingChoice::DialogStreamingChoice(QWidget* parent)
    : QDialog(parent), ui(new Ui_DialogStreamingChoice)
{
    ui->setupUi(this);
}

DialogStreamingChoice::~DialogStreamingChoice()
{
    delete ui;
}

void DialogStreamingChoice::setLabelText(const QString& text)
{
    ui->labelComment->setText(text);
}

void DialogStreamingChoice::setChoices(const QStringList& choices)
{
    for (const QString& choice : choices) {
        // Volumes and parts are shown by name; a video keeps its inner path.
        QString text = choice;
        if (rarMode || splitMode) {
            // The last separator of either kind wins: in "set/part1.rar" it is at 3, so mid(4)
            // gives "part1.rar". With none, both searches give -1 and mid(0) keeps the text.
            const int slash =
                    qMax(choice.lastIndexOf(QLatin1Char('/')), choice.lastIndexOf(QLatin1Char('\\')));
            text = choice.mid(slash + 1);
        }
        auto* item = new QListWidgetItem(text, ui->listWidget);
        if (rarMode)
            item->setIcon(QIcon(QStringLiteral(":/images/winrar.png")));
        else if (videoMode)
            item->setIcon(QIcon(QStringLiteral(":/images/play_video.png")));
        else if (splitMode)
            item->setIcon(QIcon(QStringLiteral(":/images/unsplit.png")));
    }
    if (ui->listWidget->count() > 0)
        ui->listWidget->setCurrentRow(0);
}

int DialogStreamingChoice::selectedIndex() const
{
    const QList<QListWidgetItem*> selected = ui->listWidget->selectedItems();
    if (selected.size() != 1)
        return 0;
    return ui->listWidget->row(selected.first());
}
