/*
 * Answers modal dialogs from a timer, which still fires inside a dialog's own event loop while the
 * code that opened it is blocked. Answers queue up through then(), and each new dialog uses up the
 * next one and is noted in m_seen.
 */
#include "ModalAnswers.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QEventLoop>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QTimer>
#include <QAbstractItemView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QInputDialog>
#include <QMessageBox>

namespace {

// Stays on the dialog object, so one object is answered only once even if it is shown again.
const char* answeredMark = "ov_answered";

QString describe(QWidget* dialog)
{
    if (auto* box = qobject_cast<QMessageBox*>(dialog))
        return box->windowTitle() + QStringLiteral(" | ") + box->text();
    if (auto* input = qobject_cast<QInputDialog*>(dialog))
        return input->windowTitle() + QStringLiteral(" | ") + input->labelText();
    // Other dialogs keep the separator with nothing after it.
    return dialog->windowTitle() + QStringLiteral(" | ");
}

}  // namespace

ModalAnswers::ModalAnswers()
{
    m_poll.setInterval(10);
    connect(&m_poll, &QTimer::timeout, this, &ModalAnswers::answerOpenDialog);
    m_poll.start();
}

ModalAnswers& ModalAnswers::then(Answer answer)
{
    m_answers << std::move(answer);
    return *this;
}

void ModalAnswers::answerOpenDialog()
{
    QWidget* dialog = QApplication::activeModalWidget();
    // With no answer queued the dialog stays unmarked, so one added later can still serve it.
    if (!dialog || !dialog->isVisible() || dialog->property(answeredMark).toBool() || m_answers.isEmpty())
        return;
    // Marked before the answer runs: choose() spins an event loop in which this timer fires again
    // and would spend the next answer on the same dialog.
    dialog->setProperty(answeredMark, true);
    m_seen << describe(dialog);
    const Answer answer = m_answers.takeFirst();
    answer(dialog);
}

ModalAnswers::Answer ModalAnswers::acknowledge()
{
    return [](QWidget* dialog) {
        auto* box = qobject_cast<QMessageBox*>(dialog);
        // Clicks the first button listed, whichever it is; a dialog without buttons of this kind
        // is accepted.
        if (box && !box->buttons().isEmpty())
            box->buttons().first()->click();
        else if (auto* plain = qobject_cast<QDialog*>(dialog))
            plain->accept();
    };
}

ModalAnswers::Answer ModalAnswers::type(const QString& text)
{
    return [text](QWidget* dialog) {
        auto* input = qobject_cast<QInputDialog*>(dialog);
        // The dialog stays open, yet the answer is used up.
        if (!input)
            return;
        input->setTextValue(text);
        input->accept();
    };
}

ModalAnswers::Answer ModalAnswers::choose(const QString& path)
{
    return [path](QWidget* dialog) {
        auto* chooser = qobject_cast<QFileDialog*>(dialog);
        // This is the name field of Qt's own file dialog; a native one has none.
        auto* name = chooser ? chooser->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")) : nullptr;
        auto* model = chooser ? chooser->findChild<QFileSystemModel*>() : nullptr;
        if (!name || !model)
            return;
        // The chooser reads a folder in the background and then fills its
        // lists and name field by itself; the answer waits for that before
        // it types, so nothing overwrites it.
        const QFileInfo chosen(path);
        QEventLoop loaded;
        // Connected before setDirectory() so the signal cannot be missed.
        QObject::connect(model, &QFileSystemModel::directoryLoaded, &loaded, [&](const QString& folder) {
            if (QFileInfo(folder) == QFileInfo(chosen.absolutePath()))
                loaded.quit();
        });
        // Ends the wait if no signal comes, for instance for a folder already loaded.
        QTimer::singleShot(3000, &loaded, &QEventLoop::quit);
        chooser->setDirectory(chosen.absolutePath());
        loaded.exec();

        // The name typed in its folder, nothing picked in the lists, and
        // straight to the result: the chooser's own accept() would step into
        // a chosen folder instead of returning it.
        name->setText(chosen.fileName());
        for (QAbstractItemView* view : chooser->findChildren<QAbstractItemView*>()) {
            if (view->selectionModel())
                view->selectionModel()->clearSelection();
        }
        // The cast is needed because QFileDialog makes done() protected.
        static_cast<QDialog*>(chooser)->done(QDialog::Accepted);
    };
}

ModalAnswers::Answer ModalAnswers::cancel()
{
    return [](QWidget* dialog) {
        // Anything that is not a QDialog is left open.
        if (auto* plain = qobject_cast<QDialog*>(dialog))
            plain->reject();
    };
}
