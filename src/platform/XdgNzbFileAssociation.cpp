/*
 * Makes the program the user's default handler for NZB files by writing a MIME package, a desktop
 * entry and a line in mimeapps.list under the XDG user folders. Registration is a chain of
 * callbacks: write the package, run the MIME tool, write the desktop entry, run the desktop tool,
 * update the list. The files are written on one worker thread, the tools run as child processes,
 * and both report back through the calling thread's event loop, which must be running. The first
 * step that fails ends the chain and passes its error to the caller; files written before it stay
 * in place.
 */
#include "platform/XdgNzbFileAssociation.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRunnable>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringList>
#include <QThreadPool>
#include <QTimer>

#include <memory>

#include "QsLog/QsLog.h"
#include "platform/Autostart.h"

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("NzbFileAssociation", text);
}

// The fallback is appended straight to the home path, so it has to begin with a slash.
QString xdgFolder(const char* variable, const QString& fallback)
{
    const QString value = QString::fromLocal8Bit(qgetenv(variable));
    // The XDG rules ignore a relative value.
    if (value.isEmpty() || !QDir::isAbsolutePath(value))
        return QDir::homePath() + fallback;
    return QDir::cleanPath(value);
}

bool writeWhole(const QString& path, const QByteArray& content, QString* error)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        if (error)
            *error = tr("Cannot create the folder %1").arg(QFileInfo(path).absolutePath());
        return false;
    }
    // QSaveFile writes to a temporary file and renames it over the target in commit, so a failed
    // write leaves the former file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() || !file.commit()) {
        if (error)
            *error = tr("Cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

// One thread for the association's files, in the order asked for: the
// window does not wait for their sync, and two clicks never write one file
// at once.
QThreadPool* fileWriter()
{
    // The pool is not deleted: a static object's destructor would wait for running writes at exit.
    static QThreadPool* pool = []() {
        auto* made = new QThreadPool;
        made->setMaxThreadCount(1);
        // An idle writer thread ends after five seconds; the next write starts another.
        made->setExpiryTimeout(5000);
        return made;
    }();
    return pool;
}

using Step = std::function<bool(QString* error)>;

// Runs step on the writer's thread; then gets its outcome on the calling
// thread.
void runAside(const Step& step, const XdgNzbFileAssociation::Done& then)
{
    // Lives on the calling thread until then has run.
    auto* relay = new QObject;
    // The step runs on the pool's thread and must not touch objects of the calling one. The relay
    // was created on the calling thread, so the queued call to it carries the outcome back there.
    fileWriter()->start(QRunnable::create([relay, step, then]() {
        QString error;
        const bool ok = step(&error);
        QMetaObject::invokeMethod(
                relay,
                [relay, then, ok, error]() {
                    relay->deleteLater();
                    then(ok, error);
                },
                Qt::QueuedConnection);
    }));
}

}  // namespace

QString XdgNzbFileAssociation::dataHome()
{
    return xdgFolder("XDG_DATA_HOME", QStringLiteral("/.local/share"));
}

QString XdgNzbFileAssociation::configHome()
{
    return xdgFolder("XDG_CONFIG_HOME", QStringLiteral("/.config"));
}

QByteArray XdgNzbFileAssociation::mimePackageContent()
{
    return QByteArrayLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                             "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
                             "  <mime-type type=\"application/x-nzb\">\n"
                             "    <comment>NZB file</comment>\n"
                             "    <glob pattern=\"*.nzb\"/>\n"
                             "  </mime-type>\n"
                             "</mime-info>\n");
}

// The four values are filled in by one arg call, so a path that itself contains %3 is not
// substituted again. The %f has no digit and stays for the desktop to replace. The translated
// comment is simplified to keep it on one line, since a line break would end its key.
QByteArray XdgNzbFileAssociation::desktopFileContent(const QString& programPath)
{
    // The path quoted and escaped as one argument, then the file opened.
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Gravelwick+\n"
                          "Comment=%1\n"
                          "Exec=%2 %f\n"
                          "Icon=%4\n"
                          "MimeType=%3;\n"
                          "Terminal=false\n"
                          "Categories=Network;FileTransfer;\n")
            .arg(tr("Gravelwick NZB file").simplified(), Autostart::execArgument(programPath), mimeType(),
                 iconName())
            .toUtf8();
}

// Returns the list with this program as the type's default, leaving other keys and groups as they
// are. With the lines [Default Applications], text/plain=a.desktop and [Added Associations], the
// entry lands after text/plain, just before the next header. The text is handled as bytes, so
// lines in an unexpected encoding pass through unchanged.
QByteArray XdgNzbFileAssociation::withDefaultHandler(const QByteArray& mimeappsList)
{
    const QByteArray group = QByteArrayLiteral("[Default Applications]");
    const QByteArray entry = (mimeType() + QLatin1Char('=') + desktopFileName()).toUtf8();
    // Text ending in a line break yields an empty last piece; dropping it keeps the rewrite from
    // adding a blank line each time. Empty text leaves no lines at all, and the result is just the
    // group and its entry.
    QList<QByteArray> lines = mimeappsList.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();

    QList<QByteArray> out;
    bool inGroup = false;
    bool written = false;
    for (const QByteArray& line : lines) {
        const QByteArray trimmed = line.trimmed();
        if (trimmed.startsWith('[')) {
            // Leaving the group without having met the key: it goes last in it.
            if (inGroup && !written) {
                out.append(entry);
                written = true;
            }
            // The group may appear more than once; written stays set across them, so the entry is
            // still added only once.
            inGroup = trimmed == group;
        } else if (inGroup) {
            const int eq = trimmed.indexOf('=');
            if (eq > 0 && trimmed.left(eq).trimmed() == mimeType().toUtf8()) {
                // The first line for the type is replaced in place and later ones are dropped. The
                // same key in another group is not touched.
                if (!written)
                    out.append(entry);
                written = true;
                continue;
            }
        }
        out.append(line);
    }
    // The group was the last one, so no following header triggered the insertion above.
    if (inGroup && !written) {
        out.append(entry);
        written = true;
    }
    if (!written) {
        if (!out.isEmpty() && !out.last().trimmed().isEmpty())
            out.append(QByteArray());
        out.append(group);
        out.append(entry);
    }
    QByteArray result;
    for (const QByteArray& line : out)
        result += line + '\n';
    return result;
}

// A registration under way keeps the tools it copied at its start; the new names count from the
// next one.
void XdgNzbFileAssociation::setTools(const QString& mimeTool, const QString& desktopTool)
{
    updateMimeDatabase = mimeTool;
    updateDesktopDatabase = desktopTool;
}

void XdgNzbFileAssociation::runTool(const QString& program, const QString& folder, int timeoutMs,
                                    const Done& done)
{
    // A desktop without the tool reads the files itself; a tool that runs
    // and fails is a failure.
    const QString found = QFileInfo(program).isAbsolute() ? program : QStandardPaths::findExecutable(program);
    // A missing tool counts as success, and done is called before this function returns.
    if (found.isEmpty() || !QFileInfo(found).isExecutable()) {
        QLOG_WARN() << program << "is not installed; the desktop reads" << folder << "itself";
        done(true, QString());
        return;
    }
    auto* process = new QProcess;
    // Standard error arrives together with the output, so the failure text, cut to 500 characters,
    // draws on both.
    process->setProcessChannelMode(QProcess::MergedChannels);
    // The outcome is told once; the process object goes only once its child
    // has ended, so its destructor never waits.
    auto told = std::make_shared<bool>(false);
    // Each handler holds its own copy of this lambda, so the flag sits behind a shared pointer to
    // be common to them.
    auto tell = [done, told](bool ok, const QString& error) {
        if (*told)
            return;
        *told = true;
        done(ok, error);
    };
    // As a child of the process the timer is deleted with it and cannot fire afterwards.
    auto* timer = new QTimer(process);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, process, [process, program, tell]() {
        // The kill makes finished follow with a crash exit. Its report is dropped because the
        // timeout has been told already, but that handler still deletes the process.
        process->kill();
        tell(false, tr("%1 did not finish").arg(program));
    });
    QObject::connect(process, &QProcess::errorOccurred, process,
                     [process, program, tell](QProcess::ProcessError failure) {
                         // Only a failed start has no finished signal after it, so it reports and
                         // cleans up here. A crash is left to the finished handler.
                         if (failure != QProcess::FailedToStart)
                             return;
                         tell(false, tr("Cannot run %1: %2").arg(program, process->errorString()));
                         process->deleteLater();
                     });
    QObject::connect(
            process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), process,
            [process, program, tell](int code, QProcess::ExitStatus status) {
                if (status != QProcess::NormalExit || code != 0)
                    tell(false, tr("%1 failed: %2")
                                        .arg(program,
                                             QString::fromLocal8Bit(process->readAll()).trimmed().left(500)));
                else
                    tell(true, QString());
                process->deleteLater();
            });
    timer->start(timeoutMs);
    process->start(found, {folder});
}

void XdgNzbFileAssociation::registerNzbFiles(const QString& programPath, const Done& done)
{
    const QString data = dataHome();
    const QString mimeFolder = data + QStringLiteral("/mime");
    const QString applications = data + QStringLiteral("/applications");
    const QString mimePackage = mimeFolder + QStringLiteral("/packages/gravelwick-plus-nzb.xml");
    const QString desktopFile = applications + QLatin1Char('/') + desktopFileName();
    const QByteArray desktopContent = desktopFileContent(programPath);
    const QString listPath = configHome() + QStringLiteral("/mimeapps.list");
    // The steps keep their order; each write's or tool's end starts the
    // next step. The files are written and synced off the calling thread.
    const QString mimeTool = updateMimeDatabase;
    const QString desktopTool = updateDesktopDatabase;
    const int timeoutMs = toolTimeoutMs;
    // The callbacks are built from the last step back to the first, because each one captures the
    // next by value. They hold copies of the paths and settings, since they run after this
    // function has returned.
    const Step writeDesktop = [desktopFile, desktopContent](QString* error) {
        return writeWhole(desktopFile, desktopContent, error);
    };
    // The list is read when this step runs, not when registration begins, so changes made to it
    // during the earlier steps are kept. It comes last so that the default names a desktop file
    // already written.
    const Step writeList = [listPath](QString* error) { return writeDefaultHandler(listPath, error); };
    const Done afterDesktopTool = [done, writeList](bool ok, const QString& desktopError) {
        if (!ok) {
            done(false, desktopError);
            return;
        }
        runAside(writeList, done);
    };
    const Done afterDesktop = [=](bool ok, const QString& writeError) {
        if (!ok) {
            done(false, writeError);
            return;
        }
        runTool(desktopTool, applications, timeoutMs, afterDesktopTool);
    };
    const Done afterMimeTool = [done, writeDesktop, afterDesktop](bool ok, const QString& mimeError) {
        if (!ok) {
            done(false, mimeError);
            return;
        }
        runAside(writeDesktop, afterDesktop);
    };
    // This starts the chain; everything above only prepares it.
    runAside([mimePackage](QString* error) { return writeWhole(mimePackage, mimePackageContent(), error); },
             [=](bool ok, const QString& error) {
                 if (!ok) {
                     done(false, error);
                     return;
                 }
                 runTool(mimeTool, mimeFolder, timeoutMs, afterMimeTool);
             });
}

// A missing list is treated as empty, but one that exists and cannot be read is a failure: going
// on with empty text would replace the user's other defaults.
bool XdgNzbFileAssociation::writeDefaultHandler(const QString& listPath, QString* error)
{
    QByteArray list;
    QFile existing(listPath);
    if (existing.exists()) {
        if (!existing.open(QIODevice::ReadOnly)) {
            if (error)
                *error = tr("Cannot read %1: %2").arg(listPath, existing.errorString());
            return false;
        }
        list = existing.readAll();
        // readAll returns whatever it got before an error, so without this check a partly read
        // list would be written back shortened.
        if (existing.error() != QFileDevice::NoError) {
            if (error)
                *error = tr("Cannot read %1: %2").arg(listPath, existing.errorString());
            return false;
        }
        existing.close();
    }
    return writeWhole(listPath, withDefaultHandler(list), error);
}
