#pragma once

#include <QList>
#include <QMessageBox>
#include <QString>

#include <memory>

class QPushButton;
class QWidget;

// What the window tests need beyond the harness's ModalDriver: buttons by
// their text, and a run of message boxes answered in turn.
namespace DialogDriver {

// The push button under `parent` whose text is exactly `text` (null when
// there is none).
QPushButton* button(QWidget* parent, const QString& text);

// What a message box showed.
struct Answered
{
    QString title;
    QString text;
};

// Answers the next message boxes one after the other, one answer each, and
// records what they showed.
class MessageBoxAnswers
{
public:
    explicit MessageBoxAnswers(const QList<QMessageBox::StandardButton>& answers);
    QList<Answered> shown() const { return *m_shown; }
    QString lastText() const { return m_shown->isEmpty() ? QString() : m_shown->last().text; }

private:
    std::shared_ptr<QList<Answered>> m_shown;
};

}  // namespace DialogDriver
