// The running instance's application object: a later start's message that
// comes while the window is still being built, before anything listens, is
// kept and handed over once the window does.
#include <QtTest>

#include <QTemporaryDir>
#include <QThread>

#include "platform/LocalPeer.h"
#include "platform/ui/SingleApplication.h"

namespace {

// Sending blocks, so it runs in its own thread while the receiver's loop runs.
void sendFromLaterStart(const QString& serverPath, const QString& message, bool* sent)
{
    *sent = false;
    QThread* thread = QThread::create([=]() {
        LocalPeer client(serverPath);
        *sent = client.isClient() && client.sendMessage(message, 5000);
    });
    thread->start();
    QTRY_VERIFY_WITH_TIMEOUT(thread->isFinished(), 20000);
    thread->wait(1000);
    delete thread;
}

}  // namespace

class TestSingleApplication : public QObject
{
    Q_OBJECT
public:
    explicit TestSingleApplication(SingleApplication* app) : app(app) {}

private:
    SingleApplication* app;

private slots:
    void messageBeforeAnyReceiverIsKept()
    {
        QVERIFY(!app->isRunning());
        // Taken in (the later start got its answer and is gone) while
        // nothing listens yet.
        bool sent = false;
        sendFromLaterStart(app->id(), QStringLiteral("000/d/early.nzb"), &sent);
        QVERIFY(sent);

        QObject window;
        QStringList received;
        connect(app, &SingleApplication::messageReceived, &window,
                [&received](const QString& message) { received << message; });
        QTRY_COMPARE_WITH_TIMEOUT(received, QStringList{QStringLiteral("000/d/early.nzb")}, 5000);

        // Later ones come as they arrive, each once.
        sendFromLaterStart(app->id(), QStringLiteral("016/d/later.nzb"), &sent);
        QVERIFY(sent);
        QTRY_COMPARE_WITH_TIMEOUT(received.size(), 2, 5000);
        QCOMPARE(received, (QStringList{QStringLiteral("000/d/early.nzb"), QStringLiteral("016/d/later.nzb")}));
    }
};

int main(int argc, char** argv)
{
    // The channel lives in a runtime folder of the test's own.
    QTemporaryDir runtime;
    if (!runtime.isValid())
        return 1;
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    SingleApplication app(argc, argv);
    TestSingleApplication test(&app);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_singleapplication.moc"
