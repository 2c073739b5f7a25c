#pragma once

#include "ModalDriver.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>
#include <QTest>

// Helpers for the tests of the scheduling windows: they press buttons by
// their text and answer file choosers and message boxes as an operator
// would, from inside the modal loop that shows them.
namespace SchedulingWindowsTest {

// The push button of a window that reads `text`, or null.
inline QPushButton* button(const QWidget* window, const QString& text)
{
    for (QPushButton* candidate : window->findChildren<QPushButton*>()) {
        if (candidate->text() == text)
            return candidate;
    }
    return nullptr;
}

inline void click(const QWidget* window, const QString& text)
{
    QPushButton* found = button(window, text);
    QVERIFY2(found, qPrintable(text));
    found->click();
}

// What a file chooser showed before it was answered.
struct ChooserSeen
{
    QString caption;
    QString filter;  // the name filters joined with ";;", as the caller passed them
    QFileDialog::AcceptMode mode = QFileDialog::AcceptOpen;
    bool shown = false;
};

// Answers the next file chooser with `files`: one path for an open or save
// chooser, several (in one folder) for a chooser of several files, none to
// cancel it.
inline void answerFileChooser(const QStringList& files, ChooserSeen* seen = nullptr)
{
    ModalDriver::whenShown<QFileDialog>([files, seen](QFileDialog* dialog) {
        if (seen) {
            seen->caption = dialog->windowTitle();
            seen->filter = dialog->nameFilters().join(QStringLiteral(";;"));
            seen->mode = dialog->acceptMode();
            seen->shown = true;
        }
        if (files.isEmpty()) {
            dialog->reject();
            return;
        }
        if (files.size() == 1) {
            dialog->selectFile(files.first());
        } else {
            dialog->setDirectory(QFileInfo(files.first()).absolutePath());
            QStringList quoted;
            for (const QString& file : files)
                quoted << QLatin1Char('"') + QFileInfo(file).fileName() + QLatin1Char('"');
            dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(quoted.join(QLatin1Char(' ')));
        }
        QMetaObject::invokeMethod(dialog, "accept");
    });
}

// What a message box said before it was answered.
struct MessageSeen
{
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    bool shown = false;
};

inline void answerMessageBox(QMessageBox::StandardButton answer, MessageSeen* seen = nullptr)
{
    ModalDriver::whenShown<QMessageBox>([answer, seen](QMessageBox* box) {
        if (seen) {
            seen->title = box->windowTitle();
            seen->text = box->text();
            seen->icon = box->icon();
            seen->buttons = box->standardButtons();
            seen->shown = true;
        }
        box->button(answer)->click();
    });
}

}  // namespace SchedulingWindowsTest
