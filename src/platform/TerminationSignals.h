#pragma once

#include <QList>
#include <QObject>

class QSocketNotifier;

// SIGTERM, SIGINT and SIGHUP (log-out, kill, Ctrl+C) become a Qt signal in
// the thread that installed the handlers, so the program can close and save
// as it does for the user instead of dying with its queue unsaved. The
// handler itself only writes the signal number into a pipe.
class TerminationSignals : public QObject
{
    Q_OBJECT
public:
    // Installs the handlers and their pipe alone, before any Qt object can
    // exist (the first line of main): a signal from then on waits in the
    // pipe for the object below instead of ending the process. False with
    // the reason when the pipe cannot be made.
    static bool installEarly(QString* errorText = nullptr);

    // One object per process: a second one refuses (isInstalled false). It
    // takes over handlers installed early, with what they already caught.
    explicit TerminationSignals(QObject* parent = nullptr);
    // Puts the previous dispositions back and closes the pipe.
    ~TerminationSignals() override;

    bool isInstalled() const { return installed; }
    QString errorText() const { return error; }

signals:
    // Once per signal received, in the installing thread. One received
    // while nothing was connected yet (an event loop run during the start,
    // before the window listens) is kept and delivered, from the event
    // loop, once something connects: a log-out during the start still
    // closes the program as the user's quit does.
    void terminationRequested(int signalNumber);

protected:
    void connectNotify(const QMetaMethod& signal) override;

private:
    void readPipe();
    void deliverUnheard();

    QList<int> unheard;

    QSocketNotifier* notifier = nullptr;
    bool installed = false;
    QString error;
};
