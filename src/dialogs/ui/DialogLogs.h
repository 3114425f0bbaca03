#pragma once

#include <QDialog>
#include <QPair>
#include <QString>
#include <QTimer>

class AppConfiguration;
class QCloseEvent;
class QKeyEvent;
class QShowEvent;

namespace Ui {
class DialogLogs;
}

// The log viewer: lists the log files of the logs folder (newest first, this
// run's selected), shows one as a table coloured by level with the last line
// on top, follows it on a timer while it grows, and deletes old logs; the
// running process's log is never deleted.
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
};
