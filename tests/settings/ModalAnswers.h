#pragma once

#include <QObject>
#include <QStringList>
#include <QTimer>

#include <functional>

class QWidget;

// Answers the modal dialogs that a test's action opens (message boxes,
// input dialogs, file choosers), one queued answer per dialog, in order, and
// records what each one said as "title | text".
//
// The rule a reader must know: queue the answers before the action, since
// the action only returns once its dialogs are answered.
class ModalAnswers : public QObject
{
    Q_OBJECT

public:
    using Answer = std::function<void(QWidget*)>;

    ModalAnswers();

    ModalAnswers& then(Answer answer);

    // Message box: presses its first button (OK for the static boxes).
    static Answer acknowledge();
    // Input dialog: types the text and accepts.
    static Answer type(const QString& text);
    // File chooser: selects the path and accepts.
    static Answer choose(const QString& path);
    // Any dialog: closes it as Cancel would.
    static Answer cancel();

    // "title | text" of every dialog answered so far.
    QStringList seen() const { return m_seen; }
    int unanswered() const { return int(m_answers.size()); }

private:
    void answerOpenDialog();

    QTimer m_poll;
    QList<Answer> m_answers;
    QStringList m_seen;
};
