#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class NzbFiles;
class QTableWidget;
class QTreeWidgetItem;

// Post-processing steps (PAR2, extraction, joining) in the NZB's row and in
// the post-processing row (row 0) of the connections table. They only show
// and log; no state of the NZB changes here.
class PostProcessEvents : public QObject
{
    Q_OBJECT
public:
    explicit PostProcessEvents(QTableWidget* serverThreads, QObject* parent = nullptr);

    void par2Progress(const QString& status, NzbFiles* nzb);
    void par2Finished(const QString& message, const QString& blocksNeeded, NzbFiles* nzb);
    void unrarProgress(const QString& percent, NzbFiles* nzb);
    void unrarFinished(NzbFiles* nzb, bool success);
    void unrarNoFileFound(NzbFiles* nzb);
    // No split set: nothing to join, told as the RAR road tells it.
    void unsplitNoFileFound(NzbFiles* nzb);
    void unrarError(const QString& message, NzbFiles* nzb);
    void unsplitStart(NzbFiles* nzb);
    void unsplitProgress(NzbFiles* nzb, quint32 part, quint32 parts);
    void unsplitDone(NzbFiles* nzb, const QString& error);

    // Row 0 of the table: icon in column 0 and text in column 2, only when
    // both cells exist; the text alone when the icon is unchanged.
    static void setPostProcessRow(QTableWidget* table, const QString& icon, const QString& text);

    // After NZBs left the list: a step of one of them that the
    // post-processing row still shows ended with it, and nothing of it is
    // shown any more, so the row goes back to idle.
    void nzbsDeleted();

private:
    // The NZB's row through its first listed file, or null when any step fails.
    static QTreeWidgetItem* nzbRowOf(NzbFiles* nzb);
    // Row text and icon (empty icon: unchanged), then the table.
    void show(NzbFiles* nzb, QTreeWidgetItem* row, const QString& rowText, const QString& icon,
              const QString& tableText);

    QTableWidget* table;
    // The NZB whose step the table's row shows, and the text it was given.
    QPointer<NzbFiles> shownNzb;
    QString shownText;
};
