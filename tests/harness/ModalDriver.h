#pragma once

#include <QApplication>
#include <QDeadlineTimer>
#include <QTimer>
#include <QWidget>

#include <functional>

// Acts on a dialog, message box or popup menu from inside the event loop
// that shows it (a modal exec, a menu's exec, a progress wait), as an
// operator would. Each call handles the first visible window of type T that
// `ready` accepts, once.
namespace ModalDriver {

template<typename T>
void whenShown(std::function<void(T*)> act, std::function<bool(T*)> ready = {}, int timeoutMs = 30000)
{
    auto* timer = new QTimer(qApp);
    timer->setInterval(0);
    const QDeadlineTimer deadline(timeoutMs);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, act, ready, deadline] {
        T* found = nullptr;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* candidate = qobject_cast<T*>(widget);
            if (candidate && candidate->isVisible() && (!ready || ready(candidate))) {
                found = candidate;
                break;
            }
        }
        if (!found && !deadline.hasExpired())
            return;
        timer->stop();
        timer->deleteLater();
        if (found)
            act(found);
        else
            qWarning("ModalDriver: no %s was shown", T::staticMetaObject.className());
    });
    timer->start();
}

}  // namespace ModalDriver
