#include "DialogDriver.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QTimer>

#include <memory>

namespace DialogDriver {

QPushButton* button(QWidget* parent, const QString& text)
{
    const QList<QPushButton*> buttons = parent->findChildren<QPushButton*>();
    for (QPushButton* candidate : buttons) {
        if (candidate->text() == text)
            return candidate;
    }
    return nullptr;
}

namespace {

void poll(const std::shared_ptr<bool>& cancelled, int attemptsLeft, std::function<bool()> tryOnce)
{
    QTimer::singleShot(20, qApp, [cancelled, attemptsLeft, tryOnce = std::move(tryOnce)]() mutable {
        if (*cancelled || tryOnce() || attemptsLeft <= 0)
            return;
        poll(cancelled, attemptsLeft - 1, std::move(tryOnce));
    });
}

}  // namespace

NextModal::NextModal(std::function<void(QDialog*)> act)
    : m_acted(std::make_shared<bool>(false)), m_cancelled(std::make_shared<bool>(false))
{
    auto acted = m_acted;
    poll(m_cancelled, 500, [acted, act = std::move(act)] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return false;
        *acted = true;
        act(dialog);
        return true;
    });
}

NextModal::~NextModal()
{
    *m_cancelled = true;
}

std::shared_ptr<Answered> answerNextMessageBox(QMessageBox::StandardButton answer)
{
    auto answered = std::make_shared<Answered>();
    auto cancelled = std::make_shared<bool>(false);
    poll(cancelled, 500, [answered, answer] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return false;
        answered->shown = true;
        answered->title = box->windowTitle();
        answered->text = box->text();
        if (QAbstractButton* button = box->button(answer))
            button->click();
        else
            box->reject();
        return true;
    });
    return answered;
}

}  // namespace DialogDriver
