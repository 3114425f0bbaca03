#pragma once

#include <QDate>
#include <QDialog>
#include <QFileInfoList>
#include <QString>
#include <QVector>

#include "downloads/DownloadProgress.h"
#include "downloads/HistoryEntries.h"

class NzbFiles;
class QDateEdit;
class QTableWidgetItem;
class Ui_DialogHistoryNzb;

// The NZB history: the entries added within a date range, narrowed by a
// name filter; a clicked entry shows its files with check boxes, which can
// be exported or downloaded again.
class DialogHistoryNzb : public QDialog
{
    Q_OBJECT

public:
    explicit DialogHistoryNzb(QWidget* parent = nullptr);
    ~DialogHistoryNzb() override;

    // The size text of a value in KiB, with the dialog's unit names.
    static QString formatSize(double kib);

    // When an entry was added (tests give file times of their own); null:
    // HistoryEntries::dateAdded. Called aside, with the listing.
    static void setDateFunction(HistoryEntries::DateFunction function);
    // Tests: at most this many rows are filled in one turn of the event loop
    // (0: as many as a few milliseconds allow).
    static void setRowsPerTurn(int rows);

    Ui_DialogHistoryNzb* form;

signals:
    void historyNzbToDownload(QString path);

public slots:
    void slotPopupFromCalendar();
    void slotPopupToCalendar();
    void slotRefreshNzbHisto();
    void slotFilterTextChanged(const QString& text);
    void slotDeleteNzbSelected();
    void slotDeleteAllHistory();
    void slotExportToNzb();
    void slotDownloadSelection();
    void dateFromChanged(const QDate& date);
    void dateToChanged(const QDate& date);
    void historyNzbClicked(QTableWidgetItem* item);
    void nzbFileClicked(QTableWidgetItem* item);
    void checkBoxSelectAllFilesClicked();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void populateHistoryTable(const QDate& from, const QDate& to, const QString& filter);
    // Fills the next rows of the listed entries, then leaves the rest to a
    // later turn of the event loop: years of history never freeze the window.
    void fillRows(quint64 generation);
    void popupCalendar(QDateEdit* dateEdit);
    void clearLoadedNzb();
    // The history file of the first selected entry; false when none is selected.
    bool selectedHistoryPath(QString* path) const;
    // The counters under the file table and the commands that need a file.
    void showFilesChecked(int count, DownloadProgress::ByteSum totalBytes);
    // The loaded entry as an NZB document of its checked files; false with a
    // box when no entry is loaded (none clicked, or the last load failed).
    bool checkedNzbDocument(QByteArray* document);

    QFileInfoList historyFiles;
    // When each listed entry was added, in historyFiles' order.
    QVector<QDateTime> historyDates;
    QString currentHistoryPath;
    // The entries listed (indexes into historyFiles), how many rows have
    // their items, and the listing they belong to: a new one ends the fill.
    QList<int> shownEntries;
    int filledRows = 0;
    quint64 fillGeneration = 0;
    NzbFiles* currentNzb = nullptr;
};
