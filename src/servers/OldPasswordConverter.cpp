/*
 * Runs the helper as a child process driven by signals, so convert returns while it works. A
 * started helper is sent the stored form; the outcome is then a failed start, an exit or the timer
 * running out. All of them report through one shared function, and the process object outlives its
 * child.
 */
#include "servers/OldPasswordConverter.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTimer>

#include <memory>

OldPasswordConverter::OldPasswordConverter() : OldPasswordConverter(defaultProgram(), kDefaultTimeoutMs) {}

OldPasswordConverter::OldPasswordConverter(const QString& program, int timeoutMs)
    : m_program(program), m_timeoutMs(timeoutMs)
{}

QString OldPasswordConverter::defaultProgram()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/MigrateFromOldGravelwick");
}

void OldPasswordConverter::convert(const QString& stored, const Done& done) const
{
    auto* helper = new QProcess;
    // Only what the helper answers counts; its complaints go nowhere.
    helper->setProcessChannelMode(QProcess::SeparateChannels);
    helper->setStandardErrorFile(QProcess::nullDevice());
    // The outcome is told once; the process object goes only once its child
    // has ended, so its destructor never waits for it.
    auto told = std::make_shared<bool>(false);
    // Each slot holds its own copy of this lambda, but the copies share one flag, so the first
    // outcome wins. The flag is set before done runs, so a nested report is dropped too.
    auto tell = [done, told](bool ok, const QString& clear, const QString& error) {
        if (*told)
            return;
        *told = true;
        done(ok, clear, error);
    };
    // A child of the helper, so a timer still running goes away with it.
    auto* timer = new QTimer(helper);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, helper, [helper, tell]() {
        // The helper is not deleted here: finished follows once the child has died and does that,
        // while its own failure report is dropped.
        helper->kill();
        tell(false, QString(),
             QCoreApplication::translate("OldPasswordConverter",
                                         "The password converter did not finish in time"));
    });
    QObject::connect(helper, &QProcess::started, helper, [helper, stored]() {
        helper->write(stored.toUtf8() + '\n');
        // Ends the input after the line, so a helper that reads to the end of its input can go on.
        helper->closeWriteChannel();
    });
    QObject::connect(helper, &QProcess::errorOccurred, helper,
                     [helper, tell](QProcess::ProcessError failure) {
                         // A failed start brings no finished signal, so this slot must delete the
                         // helper. After a crash, finished does both the report and the deletion.
                         if (failure != QProcess::FailedToStart)
                             return;
                         tell(false, QString(), helper->errorString());
                         helper->deleteLater();
                     });
    QObject::connect(helper, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), helper,
                     [helper, tell](int code, QProcess::ExitStatus status) {
                         helper->deleteLater();
                         if (status != QProcess::NormalExit || code != 0) {
                             tell(false, QString(),
                                  QCoreApplication::translate("OldPasswordConverter",
                                                              "The password converter failed (exit code %1)")
                                          .arg(code));
                             return;
                         }
                         QByteArray out = helper->readAllStandardOutput();
                         // Cuts one line end instead of trimming, so spaces at the end of a
                         // password survive.
                         if (out.endsWith("\r\n"))
                             out.chop(2);
                         tell(true, QString::fromUtf8(out), QString());
                     });
    timer->start(m_timeoutMs);
    helper->start(m_program, QStringList(), QIODevice::ReadWrite);
}
