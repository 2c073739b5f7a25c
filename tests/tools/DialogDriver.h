#pragma once

#include <QMessageBox>
#include <QString>

#include <functional>
#include <memory>

class QDialog;
class QPushButton;
class QWidget;

// Drives windows from a test: finds their buttons by text and acts on the
// modal dialogs and message boxes they open, which run event loops of their
// own while the test's call is blocked inside them.
namespace DialogDriver {

// The push button under `parent` whose text is exactly `text` (null when
// there is none).
QPushButton* button(QWidget* parent, const QString& text);

// Runs `act` on the next modal dialog as soon as it is shown (checked every
// 20 ms for up to 10 s). Checked by the test afterwards with acted().
class NextModal
{
public:
    explicit NextModal(std::function<void(QDialog*)> act);
    ~NextModal();
    bool acted() const { return *m_acted; }

private:
    std::shared_ptr<bool> m_acted;
    std::shared_ptr<bool> m_cancelled;
};

// What a message box showed.
struct Answered
{
    QString title;
    QString text;
};

// Answers the next message boxes in turn, one answer each, and records what
// they showed (for up to 10 s).
class MessageBoxAnswers
{
public:
    explicit MessageBoxAnswers(const QList<QMessageBox::StandardButton>& answers);
    ~MessageBoxAnswers();
    QList<Answered> shown() const { return *m_shown; }
    QString lastText() const { return m_shown->isEmpty() ? QString() : m_shown->last().text; }

private:
    std::shared_ptr<QList<Answered>> m_shown;
    std::shared_ptr<bool> m_cancelled;
};

}  // namespace DialogDriver
