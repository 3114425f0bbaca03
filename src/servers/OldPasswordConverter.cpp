#include "servers/OldPasswordConverter.h"

#include <QCoreApplication>
#include <QProcess>

OldPasswordConverter::OldPasswordConverter() : OldPasswordConverter(defaultProgram(), kDefaultTimeoutMs) {}

OldPasswordConverter::OldPasswordConverter(const QString& program, int timeoutMs)
    : m_program(program), m_timeoutMs(timeoutMs)
{}

QString OldPasswordConverter::defaultProgram()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/MigrateFromOldGravelwick");
}

bool OldPasswordConverter::convert(const QString& stored, QString* clear, QString* error) const
{
    QProcess helper;
    // Only what the helper answers counts; its complaints go nowhere.
    helper.setProcessChannelMode(QProcess::SeparateChannels);
    helper.setStandardErrorFile(QProcess::nullDevice());
    helper.start(m_program, QStringList(), QIODevice::ReadWrite);
    if (!helper.waitForStarted(m_timeoutMs)) {
        *error = helper.errorString();
        helper.kill();
        helper.waitForFinished(1000);
        return false;
    }
    helper.write(stored.toUtf8() + '\n');
    helper.closeWriteChannel();
    if (!helper.waitForFinished(m_timeoutMs)) {
        *error = QCoreApplication::translate("OldPasswordConverter",
                                             "The password converter did not finish in time");
        helper.kill();
        helper.waitForFinished(1000);
        return false;
    }
    if (helper.exitStatus() != QProcess::NormalExit || helper.exitCode() != 0) {
        *error = QCoreApplication::translate("OldPasswordConverter",
                                             "The password converter failed (exit code %1)")
                         .arg(helper.exitCode());
        return false;
    }
    QByteArray out = helper.readAllStandardOutput();
    if (out.endsWith("\r\n"))
        out.chop(2);
    *clear = QString::fromUtf8(out);
    return true;
}
