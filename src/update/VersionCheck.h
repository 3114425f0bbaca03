#pragma once

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class OrderedWorker;
class QNetworkAccessManager;
class QNetworkReply;

// Asks the maker's web server, at most once a day, whether a newer version
// exists. The day of the last answer and whether it announced an update are
// kept in the INI file "Gravelwick.ini" (the window's layout file). Only one
// answer is ever handled per object; the window shows the result.
class VersionCheck : public QObject
{
    Q_OBJECT
public:
    enum class Result {
        NoAnswer,     // nothing came back (unreachable, closed, TLS refused, time-out): nothing recorded
        NotAVersion,  // an answer that is not a version text, or an error page: the day is recorded
        NotNewer,     // the running version is current
        Newer,        // a newer version: its text is the signal's argument
    };
    Q_ENUM(Result)

    explicit VersionCheck(QObject* parent = nullptr);
    ~VersionCheck() override;

    // The window's network access object (it applies the proxy); without one
    // the check makes its own. Not owned.
    void setNetworkAccessManager(QNetworkAccessManager* manager);
    // The "UpdateServerHost" setting; empty or not usable: no check.
    void setServerHost(const QString& setting);
    void setStateFile(const QString& iniPath);
    // "Today" for the once-a-day rule; the system clock by default.
    void setClock(std::function<QDateTime()> clock);
    // A request that transfers nothing for this long, or that has not ended
    // this long after it was sent, is given up (no answer).
    void setTimeout(int milliseconds);

    static QString stateFileIn(const QString& programFolder);

    bool isConfigured() const;
    // No answer recorded yet, an update was announced last time, or the last
    // answer was before today.
    bool isDue() const;
    // Sends the request when configured and due; true when it was sent.
    bool startIfDue();
    bool isRunning() const { return !reply.isNull(); }

    // Waits until the answer's record has been written; false when
    // timeoutMs (negative: no bound) passed first.
    bool waitForRecord(int timeoutMs = -1) const;

    // The newer version of the last answer (digits and dots), or empty.
    QString getAvailableVersion() const { return availableVersion; }

signals:
    void signalVersionChecked(VersionCheck::Result result, const QString& version);

private slots:
    void slotReplyFinished();

private:
    void record(bool updateToDo);

    QNetworkAccessManager* networkManager = nullptr;
    QNetworkAccessManager* ownNetworkManager = nullptr;
    QPointer<QNetworkReply> reply;
    QUrl serverBase;
    QString stateFile;
    std::function<QDateTime()> clock;
    int timeoutMs = 30000;
    bool overlong = false;  // the reply went past the answer bound
    bool late = false;      // the reply was not whole in time
    bool answered = false;
    QString availableVersion;
    // The record's write and sync, off the window's thread: the disk may be
    // busy with the downloads' data.
    std::unique_ptr<OrderedWorker> recordWrites;
};
