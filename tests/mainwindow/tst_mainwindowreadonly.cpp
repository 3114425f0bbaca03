// The window of a program installed where its user cannot write (a read-only
// mount, which stops root too): the data folder is the per-user one, and the
// window layout saved at a close is the one the next window starts with.
#include <QtTest>

#include <QScopeGuard>
#include <QSplitter>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <sys/mount.h>

#include "WindowFakes.h"
#include "app/AppConfiguration.h"
#include "mainwindow/MainWindow.h"

// The set-up does the privileged work and the single test compares two windows built one after the
// other over the same configuration.
class TestMainWindowReadOnly : public QObject, WindowFakes
{
    Q_OBJECT
private:
    QTemporaryDir root;
    QString programDir;
    // Empty until the bind mount has succeeded, which tells the cleanup whether there is anything
    // to unmount.
    QByteArray mounted;

private slots:
    void initTestCase()
    {
        QVERIFY(root.isValid());
        programDir = root.filePath(QStringLiteral("program"));
        QVERIFY(QDir().mkpath(programDir));
        // The per-user folders are moved below the temporary root, so the test leaves the real
        // home alone and can check where the data folder ended up.
        qputenv("XDG_DATA_HOME", QFile::encodeName(root.filePath(QStringLiteral("home-data"))));
        qputenv("XDG_CACHE_HOME", QFile::encodeName(root.filePath(QStringLiteral("home-cache"))));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(root.filePath(QStringLiteral("home-config"))));
        const QByteArray program = QFile::encodeName(programDir);
        // Binding the folder onto itself makes it a mount point of its own, which can then turn
        // read-only without affecting the file system around it. Without the needed rights the
        // call fails and the whole test is skipped.
        if (::mount(program.constData(), program.constData(), nullptr, MS_BIND, nullptr) != 0)
            QSKIP(qPrintable(QString("cannot bind-mount the program folder (%1); the test needs root")
                                     .arg(QString::fromLocal8Bit(std::strerror(errno)))));
        // Noted before the next check, so that the mount is undone even if making it read-only
        // fails.
        mounted = program;
        // A second call is needed because Linux ignores MS_RDONLY on the call that creates a bind
        // mount.
        QVERIFY(::mount(nullptr, program.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) ==
                0);
        // Before the store is made: it picks its data folder once.
        qputenv("GRAVELWICK_PROGRAM_DIR", program);
        AppConfiguration* config = AppConfiguration::getInstance();
        config->loadConfiguration();
        QVERIFY(config->isLoaded());
        QVERIFY2(config->getDataFolder().startsWith(root.filePath(QStringLiteral("home-data"))),
                 qPrintable(config->getDataFolder()));
        // With both options off, the close below is to go through without a question and without
        // turning into a minimise.
        config->setAutoPromptBeforeExiting(false);
        config->setMinimizeApplicationWhenCloseButtonClicked(false);
    }

    void cleanupTestCase()
    {
        // Runs after a failed or skipped set-up too. The unmount has to come before the temporary
        // folder is removed, and MNT_DETACH lets it succeed even while the mount is in use.
        if (!mounted.isEmpty())
            ::umount2(mounted.constData(), MNT_DETACH);
    }

    void layoutComesBackAtTheNextStart()
    {
        QSize shown;
        QByteArray splitter;
        {
            MainWindow w(nullptr, fakeOptions());
            // Replaces the exit from the event loop, so closing this window does not end the
            // test's own loop.
            w.setLoopExit([](int) {});
            w.show();
            QVERIFY(QTest::qWaitForWindowExposed(&w));
            // Above the minimum, so the window can take this size, and different from it, so a
            // second window opening at its minimum would be noticed.
            const QSize size = w.minimumSize() + QSize(30, 40);
            w.resize(size);
            QTRY_COMPARE(w.size(), size);
            shown = w.size();
            auto* rss = w.findChild<QSplitter*>(QStringLiteral("splitterRssHorizontal"));
            QVERIFY(rss && rss->count() > 1);
            QList<int> sizes = rss->sizes();
            // Moves 37 pixels from the second pane to the first: 200 and 300 become 237 and 263.
            // If the second has fewer than 37 it stops at 0, since a negative size makes no sense
            // to a splitter.
            sizes[0] += 37;
            sizes[1] = qMax(0, sizes[1] - 37);
            rss->setSizes(sizes);
            // Read back after setSizes(), because the splitter may adjust the sizes it is given to
            // fit its width and the panes' limits.
            splitter = rss->saveState();
            // No signal is raised; the window's handler for it is called directly with the number.
            w.closeBySignal(SIGTERM);
            QVERIFY(w.hasClosed());
        }
        // The first window is already destroyed here, so the layout can only come from what it
        // stored.
        MainWindow next(nullptr, fakeOptions());
        QCOMPARE(next.size(), shown);
        auto* rss = next.findChild<QSplitter*>(QStringLiteral("splitterRssHorizontal"));
        QVERIFY(rss);
        QCOMPARE(rss->saveState(), splitter);
    }
};

QTEST_MAIN(TestMainWindowReadOnly)
#include "tst_mainwindowreadonly.moc"
