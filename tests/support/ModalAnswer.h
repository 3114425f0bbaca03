#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

// Answers the next modal dialog of type T once the running command has
// opened it: `answer` gets the dialog, and a dialog still open afterwards is
// rejected, so a refused OK never leaves the test waiting. Gives up after
// five seconds without a dialog; *seen tells whether one came.
template <typename T>
void answerModal(QObject* context, std::function<void(T*)> answer, bool* seen = nullptr)
{
    if (seen)
        *seen = false;
    auto* timer = new QTimer(context);
    auto deadline = std::make_shared<QElapsedTimer>();
    deadline->start();
    QObject::connect(timer, &QTimer::timeout, context, [=] {
        T* dialog = qobject_cast<T*>(QApplication::activeModalWidget());
        if (!dialog && deadline->elapsed() < 5000)
            return;
        timer->stop();
        timer->deleteLater();
        if (!dialog)
            return;
        if (seen)
            *seen = true;
        answer(dialog);
        if (dialog->isVisible())
            dialog->reject();
    });
    timer->start(5);
}
