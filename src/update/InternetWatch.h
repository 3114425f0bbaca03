#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;

// Probes a public web page at each tick while switched on and tells when the
// connection is lost: at the first failed probe after a successful one, so
// the alarm sounds once per loss and never before the first success. At most
// one probe is on its way; a probe that transfers nothing within the probe
// time-out counts as failed, so a hanging server cannot stop the watch.
class InternetWatch : public QObject
{
    Q_OBJECT
public:
    explicit InternetWatch(QObject* parent = nullptr);
    ~InternetWatch() override;

    // The window's network access object (it applies the proxy); without one
    // the watch makes its own. Not owned.
    void setNetworkAccessManager(QNetworkAccessManager* manager);
    // The "InternetProbeUrl" setting; only http and https are probed.
    void setProbeUrl(const QString& address);
    QUrl getProbeUrl() const { return probeUrl; }
    // Timer period (30 s by default) and probe time-out (20 s by default).
    void setInterval(int milliseconds);
    int interval() const { return timerTestInternet.interval(); }
    void setProbeTimeout(int milliseconds) { probeTimeoutMs = milliseconds; }

    // Starts or stops the timer; a probe already on its way is still handled.
    void setEnabled(bool enabled);
    bool isEnabled() const { return timerTestInternet.isActive(); }

    bool isInternetAvailable() const { return internetAvailable; }
    bool isCheckPending() const { return internetCheckPending; }

    // The alarm decision for one probe result: true when the connection was
    // up and is now lost. Updates the state.
    bool recordProbeResult(bool reachable);

public slots:
    // One tick: sends a probe unless one is on its way.
    void slotTestInternet();

signals:
    // Play the alarm (looped).
    void signalInternetLost();
    void signalProbeFinished(bool reachable);

private slots:
    void slotCheckInternetFinished();

private:
    QTimer timerTestInternet;
    QNetworkAccessManager* networkManager = nullptr;
    QNetworkAccessManager* ownNetworkManager = nullptr;
    // Guarded: the network access object owns its replies and may go first.
    QPointer<QNetworkReply> pendingReply;
    QUrl probeUrl;
    int probeTimeoutMs = 20000;
    bool internetAvailable = false;
    bool probeAnswered = false;  // cut off after answering
    bool internetCheckPending = false;
};
