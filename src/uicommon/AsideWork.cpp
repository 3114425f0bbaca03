#include "uicommon/AsideWork.h"

#include <QEventLoop>
#include <QThread>

#include <memory>

void AsideWork::run(const std::function<void()>& work)
{
    if (!work)
        return;
    std::unique_ptr<QThread> thread(QThread::create(work));
    QEventLoop loop;
    QObject::connect(thread.get(), &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    thread->start();
    // A quit asked of every loop (the program ending) must not leave the
    // work running against the caller's data.
    while (!thread->isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    thread->wait();
}
