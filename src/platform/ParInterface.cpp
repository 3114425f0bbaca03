#include "platform/ParInterface.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>

#include <algorithm>

#include <csignal>
#include <cstdio>

#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/DiskSpace.h"
#include "platform/ForkedChildGuard.h"

namespace {

// par2 must not outlive the program: a repair left running after a crash
// would go on renaming and writing the very files the restarted program
// checks and repairs. It is killed when the thread that started it ends
// (that thread waits for it, so in practice when the program ends).
class Par2Process : public QProcess
{
public:
    Par2Process() : parent(::getpid()) {}

protected:
    void setupChildProcess() override
    {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The program died before the line above: nobody is left to ask.
        if (::getppid() != parent)
            ::_exit(127);
    }

private:
    const pid_t parent;
};
const int kStartTimeoutMs = 10000;
const int kPollMs = 100;
const int kProgressIntervalMs = 200;
}  // namespace

ParInterface::ParInterface(QObject* parent) : QObject(parent), m_program(QStringLiteral("par2")) {}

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
    m_arguments << QStringLiteral("repair") << (QStringLiteral("-B") + folder.absolutePath())
                << QStringLiteral("--") << index.absoluteFilePath();
    for (const QFileInfo& entry : entries) {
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
    m_damagedTargets.clear();
    m_noSpaceLine.clear();
    m_progressClock.invalidate();
    if (!m_prepared) {
        m_errorText = QStringLiteral("no job prepared");
        return StatusFailedToStart;
    }
    m_prepared = false;
    if (stopWanted())
        return StatusCancelled;

    const FileIds before = folderFileIds();

    Par2Process process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Its messages are parsed: keep them in the untranslated form.
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    env.insert(QStringLiteral("LANG"), QStringLiteral("C"));
    // Its OpenMP threads spin at every barrier by default: beside the
    // download's own threads, on a machine with fewer cores than busy
    // threads, a repair took a hundred times as long. A choice of the
    // user's own stays.
    if (!env.contains(QStringLiteral("OMP_WAIT_POLICY")))
        env.insert(QStringLiteral("OMP_WAIT_POLICY"), QStringLiteral("passive"));
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setProgram(m_program);
    process.setArguments(m_arguments);
    {
        // Covers the child from the fork on, before Qt's own start-up in it.
        ForkedChildGuard guard;
        process.start(QIODevice::ReadOnly);
    }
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
    if (process.exitCode() != 0 &&
        (!m_noSpaceLine.isEmpty() ||
         (process.exitCode() == StatusFileIOError && DiskSpace::isNoSpace(QString(), m_folder)))) {
        // A full disk is no verdict on the files: they go back as they were,
        // so a later run once there is room finds the set as it was.
        m_errorText = m_noSpaceLine.isEmpty() ? DiskSpace::noSpaceText() : m_noSpaceLine;
        if (!restoreRepairBackups(before))
            m_errorText += QStringLiteral(" (a damaged file set aside could not be put back)");
        return StatusNoSpace;
    }
    return process.exitCode();
}

ParInterface::FileIds ParInterface::folderFileIds() const
{
    FileIds ids;
    const QStringList names =
            QDir(m_folder).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    for (const QString& name : names) {
        struct stat st;
        const QByteArray path = QFile::encodeName(m_folder + QLatin1Char('/') + name);
        if (::lstat(path.constData(), &st) == 0 && S_ISREG(st.st_mode))
            ids.insert(name, qMakePair(quint64(st.st_dev), quint64(st.st_ino)));
    }
    return ids;
}

namespace {
// The names par2 may have set target aside under ("<target>.N", not there
// before the run) that hold the very file target was: same device and inode.
QStringList backupsOf(const QString& folder, const QStringList& names,
                      const QHash<QString, QPair<quint64, quint64>>& before, const QString& target,
                      const QPair<quint64, quint64>& original)
{
    QStringList found;
    const QString prefix = target + QLatin1Char('.');
    for (const QString& name : names) {
        if (before.contains(name) || !name.startsWith(prefix) || name.size() == prefix.size())
            continue;
        const QStringRef number = name.midRef(prefix.size());
        if (!std::all_of(number.begin(), number.end(), [](QChar c) { return c.isDigit(); }))
            continue;
        struct stat st;
        const QByteArray path = QFile::encodeName(folder + QLatin1Char('/') + name);
        if (::lstat(path.constData(), &st) == 0 && S_ISREG(st.st_mode) &&
            quint64(st.st_dev) == original.first && quint64(st.st_ino) == original.second)
            found << name;
    }
    return found;
}
}  // namespace

// Before repairing a damaged file par2 renames it to "<name>.1" (".2" ...,
// the first number free) and writes the repaired file under its name; once
// the repair succeeded that copy is only clutter the clean-up would carry into
// the destination. par2 does not print the new name, so a backup is told by
// what it does print and by the rename itself: a file par2 reported damaged,
// whose very inode now sits under a numbered name that was not there before.
// Data files of the set restored under such a name are new inodes: they stay.
void ParInterface::removeRepairBackups(const FileIds& before) const
{
    if (m_damagedTargets.isEmpty())
        return;
    const QStringList names =
            QDir(m_folder).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    for (const QString& target : m_damagedTargets) {
        const auto original = before.constFind(target);
        if (original == before.constEnd())
            continue;
        for (const QString& name : backupsOf(m_folder, names, before, target, *original))
            QFile::remove(m_folder + QLatin1Char('/') + name);
    }
}

bool ParInterface::restoreRepairBackups(const FileIds& before) const
{
    bool ok = true;
    const QStringList names =
            QDir(m_folder).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    for (const QString& target : m_damagedTargets) {
        const auto original = before.constFind(target);
        if (original == before.constEnd())
            continue;
        const QString targetPath = m_folder + QLatin1Char('/') + target;
        struct stat st;
        const QByteArray targetName = QFile::encodeName(targetPath);
        const bool targetThere = ::lstat(targetName.constData(), &st) == 0;
        if (targetThere && quint64(st.st_dev) == original->first && quint64(st.st_ino) == original->second)
            continue;  // never set aside
        const QStringList backups = backupsOf(m_folder, names, before, target, *original);
        if (backups.isEmpty())
            continue;
        // What par2 left under the name is its own unfinished copy: a new
        // file made in this run.
        if (targetThere && !QFile::remove(targetPath)) {
            ok = false;
            continue;
        }
        const QByteArray backupName = QFile::encodeName(m_folder + QLatin1Char('/') + backups.first());
        if (::rename(backupName.constData(), targetName.constData()) != 0)
            ok = false;
    }
    return ok;
}

void ParInterface::consumeOutput(const QByteArray& bytes, bool flush)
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

void ParInterface::handleLine(const QString& rawLine)
{
    const QString line = rawLine.trimmed();
    if (line.isEmpty())
        return;
    static const QRegularExpression need(QStringLiteral("You need (\\d+) more recovery block"));
    const QRegularExpressionMatch match = need.match(line);
    if (match.hasMatch())
        m_missingBlocks = match.captured(1).toULongLong();
    // The files par2 will keep a copy of before it repairs them.
    static const QRegularExpression damaged(QStringLiteral("^Target: \"(.+)\" - damaged\\."));
    const QRegularExpressionMatch target = damaged.match(line);
    if (target.hasMatch() && !m_damagedTargets.contains(target.captured(1)))
        m_damagedTargets << target.captured(1);
    // "Could not write N bytes to <file> at offset M: No space left on
    // device", often behind a progress figure on the same line.
    if (m_noSpaceLine.isEmpty() && DiskSpace::isNoSpace(line)) {
        const int at = line.indexOf(QLatin1String("Could not"));
        m_noSpaceLine = at >= 0 ? line.mid(at) : line;
    }
    if (line == m_lastProgress)
        return;
    // par2 redraws its percentages every 0.1 %: pass one per phase and
    // interval on, so a large set does not flood the owners' event queues.
    static const QRegularExpression percent(QStringLiteral("^(.*?)\\b\\d+(\\.\\d+)?%$"));
    const QRegularExpressionMatch step = percent.match(line);
    const QString phase = step.hasMatch() ? step.captured(1) : QString();
    if (step.hasMatch() && phase == m_lastPhase && m_progressClock.isValid() &&
        m_progressClock.elapsed() < kProgressIntervalMs)
        return;
    m_lastPhase = phase;
    m_progressClock.start();
    m_lastProgress = line;
    emit signalProgress(line);
}
