#include "ParInterface.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>

namespace {
const int kStartTimeoutMs = 10000;
const int kPollMs = 100;
const int kProgressIntervalMs = 200;
}

ParInterface::ParInterface(QObject *parent)
    : QObject(parent), m_program(QStringLiteral("par2"))
{
}

ParInterface::~ParInterface() = default;

bool ParInterface::repairArchives(QList<QString> files, unsigned int option)
{
    Q_UNUSED(option)
    m_prepared = false;
    m_arguments.clear();
    m_missingBlocks = 0;
    m_errorText.clear();
    m_cancel.store(false);

    if (files.size() != 2) {
        m_errorText = QStringLiteral("expected the index file and the folder");
        return false;
    }
    const QFileInfo index(QDir::fromNativeSeparators(files.at(0)));
    if (!index.isFile()) {
        m_errorText = QStringLiteral("index file not found: ") + index.filePath();
        return false;
    }
    QString pattern = QDir::fromNativeSeparators(files.at(1));
    if (!pattern.endsWith(QLatin1String("/*"))) {
        m_errorText = QStringLiteral("the folder must end with /*");
        return false;
    }
    pattern.chop(2);
    const QDir folder(pattern.isEmpty() ? QStringLiteral("/") : pattern);
    if (!folder.exists()) {
        m_errorText = QStringLiteral("folder not found: ") + folder.path();
        return false;
    }

    QString program = m_program;
    if (!program.contains(QLatin1Char('/')))
        program = QStandardPaths::findExecutable(program);
    if (program.isEmpty() || !QFileInfo(program).isExecutable()) {
        m_errorText = QStringLiteral("par2 program not found");
        return false;
    }
    m_program = program;

    // The folder's files are handed over explicitly (no shell to expand "*"):
    // par2 then also finds data blocks in renamed files and loads every volume.
    const QFileInfoList entries =
        folder.entryInfoList(QDir::Files | QDir::NoSymLinks | QDir::Hidden, QDir::Name);
    m_folder = folder.absolutePath();
    m_arguments << QStringLiteral("repair")
                << (QStringLiteral("-B") + folder.absolutePath())
                << QStringLiteral("--")
                << index.absoluteFilePath();
    for (const QFileInfo &entry : entries) {
        if (entry.absoluteFilePath() != index.absoluteFilePath())
            m_arguments << entry.absoluteFilePath();
    }
    m_prepared = true;
    return true;
}

bool ParInterface::stopWanted() const
{
    return m_cancel.load() || (m_stopFlag && m_stopFlag->load());
}

void ParInterface::cancel()
{
    m_cancel.store(true);
}

int ParInterface::executeCommand()
{
    m_missingBlocks = 0;
    m_pending.clear();
    m_lastProgress.clear();
    m_lastPhase.clear();
    m_progressClock.invalidate();
    if (!m_prepared) {
        m_errorText = QStringLiteral("no job prepared");
        return StatusFailedToStart;
    }
    m_prepared = false;
    if (stopWanted())
        return StatusCancelled;

    const QStringList before = QDir(m_folder).entryList(QDir::Files | QDir::Hidden);

    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Its messages are parsed: keep them in the untranslated form.
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    env.insert(QStringLiteral("LANG"), QStringLiteral("C"));
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setProgram(m_program);
    process.setArguments(m_arguments);
    process.start(QIODevice::ReadOnly);
    if (!process.waitForStarted(kStartTimeoutMs)) {
        m_errorText = process.errorString();
        return StatusFailedToStart;
    }

    bool cancelled = false;
    while (process.state() != QProcess::NotRunning) {
        if (stopWanted()) {
            cancelled = true;
            process.terminate();
            if (!process.waitForFinished(m_graceMs)) {
                process.kill();
                process.waitForFinished(m_graceMs);
            }
            break;
        }
        process.waitForReadyRead(kPollMs);
        consumeOutput(process.readAll(), false);
    }
    consumeOutput(process.readAll(), true);

    if (cancelled) {
        m_errorText = QStringLiteral("cancelled");
        return StatusCancelled;
    }
    if (process.exitStatus() == QProcess::CrashExit) {
        m_errorText = QStringLiteral("par2 ended abnormally");
        return StatusLogicError;
    }
    if (process.exitCode() == 0)
        removeRepairBackups(before);
    return process.exitCode();
}

// par2 keeps each damaged file it repaired as "<name>.1" (".2" ...) beside the
// repaired one; once the repair succeeded those copies are only clutter that
// the clean-up would carry into the destination. Only files that appeared
// during this run, next to a file of the same name, are removed.
void ParInterface::removeRepairBackups(const QStringList &before) const
{
    const QSet<QString> existed(before.cbegin(), before.cend());
    const QDir folder(m_folder);
    const QFileInfoList now = folder.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    for (const QFileInfo &entry : now) {
        const QString name = entry.fileName();
        if (existed.contains(name))
            continue;
        const int dot = name.lastIndexOf(QLatin1Char('.'));
        if (dot <= 0 || dot == name.size() - 1)
            continue;
        bool numeric = false;
        name.midRef(dot + 1).toUInt(&numeric);
        const QString original = name.left(dot);
        if (numeric && existed.contains(original) && QFileInfo(folder.filePath(original)).isFile())
            QFile::remove(entry.absoluteFilePath());
    }
}

void ParInterface::consumeOutput(const QByteArray &bytes, bool flush)
{
    m_pending += bytes;
    int start = 0;
    for (int i = 0; i < m_pending.size(); ++i) {
        const char c = m_pending.at(i);
        if (c == '\r' || c == '\n') {
            handleLine(QString::fromLocal8Bit(m_pending.constData() + start, i - start));
            start = i + 1;
        }
    }
    m_pending.remove(0, start);
    if (flush && !m_pending.isEmpty()) {
        handleLine(QString::fromLocal8Bit(m_pending));
        m_pending.clear();
    }
}

void ParInterface::handleLine(const QString &rawLine)
{
    const QString line = rawLine.trimmed();
    if (line.isEmpty())
        return;
    static const QRegularExpression need(
        QStringLiteral("You need (\\d+) more recovery block"));
    const QRegularExpressionMatch match = need.match(line);
    if (match.hasMatch())
        m_missingBlocks = match.captured(1).toULongLong();
    if (line == m_lastProgress)
        return;
    // par2 redraws its percentages every 0.1 %: pass one per phase and
    // interval on, so a large set does not flood the owners' event queues.
    static const QRegularExpression percent(QStringLiteral("^(.*?)\\b\\d+(\\.\\d+)?%$"));
    const QRegularExpressionMatch step = percent.match(line);
    const QString phase = step.hasMatch() ? step.captured(1) : QString();
    if (step.hasMatch() && phase == m_lastPhase && m_progressClock.isValid()
        && m_progressClock.elapsed() < kProgressIntervalMs)
        return;
    m_lastPhase = phase;
    m_progressClock.start();
    m_lastProgress = line;
    emit signalProgress(line);
}
