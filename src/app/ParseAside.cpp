#include "app/ParseAside.h"

#include <QCoreApplication>
#include <QObject>
#include <QPointer>

#include <mutex>

#include "app/OrderedWorker.h"

namespace {
std::mutex holdLock;

OrderedWorker& parser()
{
    static OrderedWorker worker;
    return worker;
}

// A parse still running as the program ends finishes while the
// application's objects (the thread its records move to) still exist.
void finishParses()
{
    parser().waitForAll(5000);
}

std::function<void()>& holdHook()
{
    static std::function<void()> hook;
    return hook;
}
}  // namespace

void ParseAside::setHoldForTests(const std::function<void()>& hold)
{
    std::lock_guard<std::mutex> guard(holdLock);
    holdHook() = hold;
}

void ParseAside::post(QObject* context, const std::function<Delivery()>& work)
{
    static bool finishedAtExit = false;
    if (!finishedAtExit && QCoreApplication::instance()) {
        qAddPostRoutine(finishParses);
        finishedAtExit = true;
    }
    // Lives in the caller's thread until it has delivered, so the result
    // never goes to an object deleted meanwhile.
    auto* relay = new QObject();
    const QPointer<QObject> receiver(context);
    parser().post([relay, receiver, work]() {
        std::function<void()> hold;
        {
            std::lock_guard<std::mutex> guard(holdLock);
            hold = holdHook();
        }
        if (hold)
            hold();
        Delivery deliver = work ? work() : Delivery();
        QMetaObject::invokeMethod(
                relay,
                [relay, receiver, deliver]() {
                    relay->deleteLater();
                    if (receiver && deliver)
                        deliver();
                },
                Qt::QueuedConnection);
    });
}
