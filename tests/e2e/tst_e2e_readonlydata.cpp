// The real program started as a process whose data folder next to it is on
// a read-only mount (which stops root too): it runs from the per-user folder
// and says which folder could not be written and which one it uses, and the
// read-only folder is left as it was.
#include "ProgramEnvironment.h"
#include "ProgramRun.h"
#include "app/AppConfiguration.h"

#include <QDir>
#include <QDirIterator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>

#include <sys/mount.h>

// A single test method runs the whole scenario. It prepares the program's folders, binds the data
// folder onto itself, turns that mount read-only, starts the program and waits for one log line. A
// snapshot of the folder taken before the start is then compared with one taken after the end.
class TestE2eReadOnlyData : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir root{QStringLiteral("/tmp/gw-e2e-rodata-XXXXXX")};
    ProgramRun run;

    // Maps full path to content, so an added, removed, renamed or changed file makes two maps
    // differ. A file that cannot be opened still gets an entry, with a marker as its content.
    // Empty folders leave no trace.
    static QMap<QString, QByteArray> contents(const QString& folder)
    {
        QMap<QString, QByteArray> all;
        QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QFile f(path);
            all.insert(path, f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>"));
        }
        return all;
    }

private slots:
    void cleanupTestCase() { run.stop(); }

    void readOnlyDataFolderIsTold()
    {
        QString error;
        QVERIFY2(run.prepare(root, &error), qPrintable(error));
        AppConfiguration::getInstance()->setAutoServersStoppedWhenAppStarts(false);
        QVERIFY(AppConfiguration::getInstance()->saveConfiguration());
        const QByteArray data = QFile::encodeName(run.dataDir());
        // The folder is first made a mount point of its own, so that the remount below changes
        // this folder alone and not the file system around it.
        if (::mount(data.constData(), data.constData(), nullptr, MS_BIND, nullptr) != 0)
            QSKIP(qPrintable(QString("cannot bind-mount the data folder (%1); the test needs root")
                                     .arg(QString::fromLocal8Bit(std::strerror(errno)))));
        // A failing check returns from the method, so the unmount hangs on a guard. MNT_DETACH
        // works even while the program, stopped only in cleanupTestCase(), still has files open
        // there.
        auto unmount = qScopeGuard([&data] { ::umount2(data.constData(), MNT_DETACH); });
        QVERIFY(::mount(nullptr, data.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0);
        const QMap<QString, QByteArray> before = contents(run.dataDir());
        // Two empty maps would compare equal and prove nothing.
        QVERIFY(!before.isEmpty());

        QVERIFY(run.start({}));
        const QString used = root.path() + QStringLiteral("/home/.local/share/Kovrane/Gravelwick_Plus");
        const QString told = QStringLiteral("The data folder %1 cannot be written: this run uses %2 instead, "
                                            "with its own settings and queue.")
                                     .arg(run.dataDir(), used);
        QTRY_VERIFY2_WITH_TIMEOUT(ProgramEnvironment::log(used).contains(told),
                                  qPrintable(ProgramEnvironment::log(used).right(2000)), 30000);
        QVERIFY(run.terminate(15000));
        // Compared after the process has ended, so writes made while closing count too.
        QCOMPARE(contents(run.dataDir()), before);
    }
};

QTEST_GUILESS_MAIN(TestE2eReadOnlyData)
#include "tst_e2e_readonlydata.moc"
