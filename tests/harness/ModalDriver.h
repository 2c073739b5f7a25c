#pragma once

#include <QApplication>
#include <QDeadlineTimer>
#include <QTimer>
#include <QWidget>
#include <QTest>

#include <functional>

// Acts on a dialog, message box or popup menu from inside the event loop
// that shows it (a modal exec, a menu's exec, a progress wait), as an
// operator would. Each call handles the first visible window of type T that
// `ready` accepts, once.
//
// An action never outlives the test (and data row) that asked for it: one
// still waiting when another test runs is dropped with a warning, and
// cancelPending() drops them all at once (call it from cleanup()). Actions
// often write through pointers to the asking test's locals.
//
// An action also gives up, with a warning, once its window has not shown
// for `timeoutMs`. The window often comes only after the work the test
// starts next (a render, a recording, a build), half a minute on two cores
// busy with other work: the default is a hang guard ten times that. One
// that gave up too soon would leave its window open, and the test waiting
// in the window's exec for good.
namespace ModalDriver {

constexpr int defaultTimeoutMs = 300000;

inline QString timerName()
{
    return QStringLiteral("ModalDriver");
}

// The running test function and data row, as "function:row".
inline QString currentTest()
{
    const char* function = QTest::currentTestFunction();
    const char* row = QTest::currentDataTag();
    return QString::fromUtf8(function ? function : "") + QLatin1Char(':') + QString::fromUtf8(row ? row : "");
}

template<typename T>
void whenShown(std::function<void(T*)> act, std::function<bool(T*)> ready = {}, int timeoutMs = defaultTimeoutMs)
{
    auto* timer = new QTimer(qApp);
    timer->setObjectName(timerName());
    timer->setInterval(0);
    const QDeadlineTimer deadline(timeoutMs);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, act, ready, deadline, askedBy = currentTest()] {
        if (currentTest() != askedBy) {
            timer->stop();
            timer->deleteLater();
            qWarning("ModalDriver: no %s was shown in %s", T::staticMetaObject.className(), qPrintable(askedBy));
            return;
        }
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

// Drops every action still waiting for its window; returns how many there
// were.
inline int cancelPending()
{
    int cancelled = 0;
    const QList<QTimer*> timers = qApp->findChildren<QTimer*>(timerName(), Qt::FindDirectChildrenOnly);
    for (QTimer* timer : timers) {
        if (timer->isActive())
            ++cancelled;
        delete timer;
    }
    return cancelled;
}

}  // namespace ModalDriver
