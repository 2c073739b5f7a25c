/*
 * Looks up push buttons by text and answers message boxes through a chain of watchers. Each
 * watcher records its box, arms the next watcher with the remaining answers, then answers; the
 * chain ends when none are left.
 */
#include "DialogDriver.h"

#include "ModalDriver.h"

#include <QAbstractButton>
#include <QPointer>
#include <QPushButton>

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

void answerNext(std::shared_ptr<QList<Answered>> shown, QList<QMessageBox::StandardButton> answers,
                QPointer<QMessageBox> previous)
{
    if (answers.isEmpty())
        return;
    ModalDriver::whenShown<QMessageBox>(
        [shown, answers, previous](QMessageBox* box) mutable {
            shown->append(Answered{box->windowTitle(), box->text()});
            const QMessageBox::StandardButton answer = answers.takeFirst();
            // Armed before the click, which may open the next box and not return until that one
            // closes. Passing this box on keeps it, still visible, from being taken for the next.
            answerNext(shown, answers, box);
            if (QAbstractButton* button = box->button(answer))
                button->click();
            else
                box->reject();
        },
        [previous](QMessageBox* box) { return box != previous; });
}

}  // namespace

MessageBoxAnswers::MessageBoxAnswers(const QList<QMessageBox::StandardButton>& answers)
    : m_shown(std::make_shared<QList<Answered>>())
{
    answerNext(m_shown, answers, nullptr);
}

}  // namespace DialogDriver
