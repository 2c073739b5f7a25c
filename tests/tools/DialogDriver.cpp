#include "DialogDriver.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QPointer>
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

MessageBoxAnswers::MessageBoxAnswers(const QList<QMessageBox::StandardButton>& answers)
    : m_shown(std::make_shared<QList<Answered>>()), m_cancelled(std::make_shared<bool>(false))
{
    auto shown = m_shown;
    auto left = std::make_shared<QList<QMessageBox::StandardButton>>(answers);
    auto last = std::make_shared<QPointer<QMessageBox>>();
    poll(m_cancelled, 500, [shown, left, last] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible() || box == *last)
            return false;
        *last = box;
        shown->append(Answered{box->windowTitle(), box->text()});
        if (QAbstractButton* button = box->button(left->takeFirst()))
            button->click();
        else
            box->reject();
        return left->isEmpty();
    });
}

MessageBoxAnswers::~MessageBoxAnswers()
{
    *m_cancelled = true;
}

}  // namespace DialogDriver
