#pragma once

#include <QDialog>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

class AppConfiguration;
class QCloseEvent;
class QElapsedTimer;
class QKeyEvent;
class QShowEvent;
class QTableWidgetItem;
class QThread;

namespace Ui {
class DialogLogs;
}

struct LogLook;

// The log viewer: lists the log files of the logs folder (newest first, this
// run's selected), shows one as a table coloured by level with the last line
// on top, follows it on a timer while it grows, and deletes old logs; the
// running process's log is never deleted. The file is read and its rows made
// on a thread of their own, and the table filled in steps, so a large log
// (or a disk busy with a download's data) never freezes the window.
class DialogLogs : public QDialog
{
    Q_OBJECT
public:
    // config: the store to read the folder and this run's log name from;
    // the process's store when none is given.
    explicit DialogLogs(QWidget* parent, AppConfiguration* config = nullptr);
    ~DialogLogs() override;

    void prepareShow();
    void listLogFiles();

    // For tests: the follow state.
    int getInterval() const { return interval; }
    bool isFollowing() const { return followTimer.isActive(); }
    QString getCurrentFile() const { return currentFile; }
    // For tests: a look at the shown file (its read or the table's fill) is
    // under way.
    bool isLoading() const { return bool(look); }
    // For tests: rows put in the table per step; 0 (the default) fills for
    // a few milliseconds a step.
    void setRowsPerStep(int rows) { rowsPerStep = rows; }

    // At most this many bytes of a log, the last of what is new, are read
    // at a look.
    static constexpr qint64 tailBytes = 4 * 1024 * 1024;

    // One log line as shown: false for a line the viewer skips. Exposed for tests.
    static bool parseLine(const QString& line, QString* level, QString* time, QString* message);

public slots:
    void refreshTimeEditFinished();
    void buttonOkClicked();
    void loadLogFile();
    void comboBoxLogNameIndexChanged(int index);
    void checkProcessNewData();
    void deleteCurrentLogFile();
    void deleteAllLogs();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QString filePathOf(const QString& name) const;
    // The shown file's look has ended on its thread.
    void lookEnded(const std::shared_ptr<LogLook>& ended);
    void fillStep();
    // Drops the look under way: its file is no longer the one shown.
    void dropLook();
    // Empties the table at once; the cells are freed off the GUI thread.
    void clearRows();
    // Takes the cells of the rows to clear, from the bottom, until the
    // step's time (clock; none: no bound) is up; true once all are out.
    bool takeCells(const QElapsedTimer& clock);
    // Frees the cells taken, off the GUI thread.
    void releaseTaken();
    void endLook();
    // Runs work (reading a log, freeing its cells) on a thread of its own.
    void runAside(const std::function<void()>& work);
    // Lets thread delete itself once it ends; the viewer joins it at its end.
    QThread* track(QThread* thread);

    Ui::DialogLogs* ui;
    QTimer followTimer;
    QString currentFile;
    qint64 rememberedSize = 0;
    qint64 readOffset = 0;                       // bytes of whole lines already shown
    QPair<quint64, quint64> rememberedIdentity;  // device and inode
    bool stopping = false;
    int interval = 5000;
    bool noticeShown = false;
    AppConfiguration* config;
    std::shared_ptr<LogLook> look;  // the look under way, if any
    bool lookAgain = false;         // a tick came during it
    QTimer fillTimer;
    int filled = 0;           // rows of the look put in the table so far
    int toClear = 0;          // rows shown whose cells are still to take
    bool rowsPlaced = false;  // the look's rows are in the table
    std::shared_ptr<std::vector<QTableWidgetItem*>> taken;
    std::vector<QPointer<QThread>> asideThreads;  // joined at the end
    int rowsPerStep = 0;
};
