/*
 * Keeps secrets in the desktop keyring through QtKeychain jobs, which are asynchronous, and makes
 * them look like plain blocking calls. Each operation builds a job for one service name and hands
 * it to run, which spins a local event loop until the job finishes or the wait runs out. After a
 * success the caller takes the result and schedules the job's deletion; after a failure run has
 * already arranged that, so the caller must not touch the job again.
 */
#include "platform/SecretStore.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>

#include <qt5keychain/keychain.h>

namespace {

const char kService[] = "Gravelwick_Plus";
const int kWaitMs = 10000;

// The keyring daemons qtkeychain can use here.
const char* const kBackends[] = {"org.freedesktop.secrets", "org.kde.kwalletd5", "org.kde.kwalletd6"};

class KeyringSecretStore : public SecretStore
{
public:
    // Asks the session bus once and keeps the answer for the life of the object. A backend counts
    // when it is running or when D-Bus can start it on demand.
    bool isAvailable() override
    {
        if (known)
            return available;
        known = true;
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected() || !bus.interface())
            return available = false;
        const QDBusReply<QStringList> activatable = bus.interface()->activatableServiceNames();
        for (const char* name : kBackends) {
            const QString service = QLatin1String(name);
            if (bus.interface()->isServiceRegistered(service).value() ||
                (activatable.isValid() && activatable.value().contains(service)))
                return available = true;
        }
        return available = false;
    }

    bool readSecret(const QString& key, QString* value) override
    {
        auto* job = new QKeychain::ReadPasswordJob(QLatin1String(kService));
        job->setKey(key);
        if (!run(job))
            return false;
        *value = job->textData();
        job->deleteLater();
        return true;
    }

    bool writeSecret(const QString& key, const QString& value) override
    {
        auto* job = new QKeychain::WritePasswordJob(QLatin1String(kService));
        job->setKey(key);
        job->setTextData(value);
        const bool ok = run(job);
        if (ok)
            job->deleteLater();
        return ok;
    }

    bool deleteSecret(const QString& key) override
    {
        auto* job = new QKeychain::DeletePasswordJob(QLatin1String(kService));
        job->setKey(key);
        const bool ok = run(job);
        if (ok)
            job->deleteLater();
        return ok;
    }

private:
    // Runs the job to its end, at most kWaitMs. A job that does not end in
    // time is left to delete itself whenever it does.
    static bool run(QKeychain::Job* job)
    {
        // The error and the text are read after finished, so the job must outlive that signal.
        job->setAutoDelete(false);
        job->setInsecureFallback(false);
        QEventLoop loop;
        QTimer timer;
        timer.setSingleShot(true);
        bool done = false;
        QObject::connect(job, &QKeychain::Job::finished, &loop, [&done, &loop] {
            done = true;
            loop.quit();
        });
        QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        timer.start(kWaitMs);
        job->start();
        // A job that finished inside start has already called quit on a loop not yet running; exec
        // would then sit until the timer fires.
        if (!done)
            loop.exec(QEventLoop::ExcludeUserInputEvents);
        if (!done) {
            // The handler refers to locals of this frame, so it is cut off before they go out of
            // scope.
            QObject::disconnect(job, nullptr, &loop, nullptr);
            job->setAutoDelete(true);
            return false;
        }
        const bool ok = job->error() == QKeychain::NoError;
        if (!ok)
            job->deleteLater();
        return ok;
    }

    bool known = false;
    bool available = false;
};

}  // namespace

SecretStore* SecretStore::system()
{
    static KeyringSecretStore store;
    return &store;
}
