/*
 * Runs dbus-daemon as a child process and gives out the address it prints. start() writes a
 * configuration into the temporary folder, launches the daemon and waits for one line on its
 * standard output, which becomes address(). Each failure on the way goes through fail(), which
 * keeps the reason for error(). The destructor calls stop(), so the bus does not outlive the
 * object.
 */
#pragma once

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>

// A message bus of the test's own (dbus-daemon on a socket in a temporary
// folder), so nothing reaches the machine's system or session bus.
class PrivateBus
{
public:
    ~PrivateBus() { stop(); }

    // False with the reason in error() when the daemon could not be started.
    bool start(int timeoutMs = 10000)
    {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty())
            return fail(QStringLiteral("dbus-daemon not found"));
        if (!m_dir.isValid())
            return fail(QStringLiteral("no temporary folder"));
        const QString config = m_dir.filePath(QStringLiteral("bus.conf"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return fail(file.errorString());
        // With unix:dir the daemon picks the socket's name in the folder itself, so the address
        // has to be read from its output.
        const QByteArray text =
                "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                "<busconfig>\n"
                "  <type>session</type>\n"
                "  <listen>unix:dir=" +
                QFile::encodeName(m_dir.path()) +
                "</listen>\n"
                "  <auth>EXTERNAL</auth>\n"
                "  <policy context=\"default\">\n"
                "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                "    <allow eavesdrop=\"true\"/>\n"
                "    <allow own=\"*\"/>\n"
                "  </policy>\n"
                "</busconfig>\n";
        // QFile buffers what it writes, so a full disk may show only at the flush.
        if (file.write(text) != text.size() || !file.flush())
            return fail(file.errorString());
        file.close();
        m_daemon.setProgram(daemon);
        // Without forking, the daemon stays the process that m_daemon watches, so its state, its
        // id and stop() all apply to it.
        m_daemon.setArguments({QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                               QStringLiteral("--print-address=1")});
        m_daemon.start();
        if (!m_daemon.waitForStarted(timeoutMs))
            return fail(m_daemon.errorString());
        // This limit starts after the wait above, so with 10000 the two waits can take about 20
        // seconds together.
        QDeadlineTimer deadline(timeoutMs);
        // Waits for a whole line, so half an address is never taken. The short waits let a daemon
        // that died be reported early, with its error output.
        while (!m_daemon.canReadLine() && !deadline.hasExpired()) {
            if (m_daemon.state() != QProcess::Running)
                return fail(QStringLiteral("dbus-daemon ended: ") +
                            QString::fromLocal8Bit(m_daemon.readAllStandardError()));
            m_daemon.waitForReadyRead(100);
        }
        if (!m_daemon.canReadLine())
            return fail(QStringLiteral("dbus-daemon gave no address"));
        m_address = QString::fromLatin1(m_daemon.readLine()).trimmed();
        // fail() returns false, so an empty address both sets the error and fails the start.
        return !m_address.isEmpty() || fail(QStringLiteral("empty bus address"));
    }

    void stop()
    {
        // Makes a second call, or one without a started daemon, do nothing.
        if (m_daemon.state() == QProcess::NotRunning)
            return;
        m_daemon.terminate();
        // A daemon that ignores the polite request for 5 seconds is killed.
        if (!m_daemon.waitForFinished(5000)) {
            m_daemon.kill();
            m_daemon.waitForFinished(5000);
        }
    }

    QString address() const { return m_address; }
    qint64 processId() const { return m_daemon.processId(); }
    QString error() const { return m_error; }

private:
    bool fail(const QString& why)
    {
        m_error = why;
        return false;
    }

    // Declared before m_daemon and so destroyed after it: the folder with the socket is removed
    // last.
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_address;
    QString m_error;
};
