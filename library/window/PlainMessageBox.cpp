/*
 * Builds message boxes whose labels are forced to plain text. The three public functions differ in
 * their icon and share showBox(), which creates the box, sets the format, adds the buttons and
 * runs it; showAsWritten() does the format step alone for boxes built elsewhere.
 */
#include "PlainMessageBox.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>

namespace {

// As QMessageBox's static functions do it: the buttons in their standard
// order, the default one as asked, else the first that accepts.
QMessageBox::StandardButton showBox(QMessageBox::Icon icon, QWidget* parent, const QString& title,
                                    const QString& text, QMessageBox::StandardButtons buttons,
                                    QMessageBox::StandardButton defaultButton)
{
    // Created without buttons, because the loop below needs each button object to choose the
    // default.
    QMessageBox box(icon, title, text, QMessageBox::NoButton, parent);
    PlainMessageBox::showAsWritten(box);
    const auto* buttonBox = box.findChild<QDialogButtonBox*>();
    // Each standard button is one bit, so the mask doubles from the first to the last. Yes | No
    // adds Yes first, its bit being the lower.
    for (uint mask = QMessageBox::FirstButton; mask <= QMessageBox::LastButton; mask <<= 1) {
        const uint standard = uint(buttons) & mask;
        if (standard == 0)
            continue;
        QPushButton* button = box.addButton(QMessageBox::StandardButton(standard));
        // The first match stays the default; later buttons are just added.
        if (box.defaultButton())
            continue;
        // With no default requested, Ok qualifies by its accept role. Yes has a role of its own,
        // so a Yes | No box gets no default from this loop.
        const bool wanted = defaultButton == QMessageBox::NoButton
                                ? buttonBox && buttonBox->buttonRole(button) == QDialogButtonBox::AcceptRole
                                : standard == uint(defaultButton);
        if (wanted)
            box.setDefaultButton(button);
    }
    // The box was closed without a button; Cancel is answered even when it was not offered.
    if (box.exec() == -1)
        return QMessageBox::Cancel;
    return box.standardButton(box.clickedButton());
}

}  // namespace

namespace PlainMessageBox {

QMessageBox::StandardButton information(QWidget* parent, const QString& title, const QString& text,
                                        QMessageBox::StandardButtons buttons,
                                        QMessageBox::StandardButton defaultButton)
{
    return showBox(QMessageBox::Information, parent, title, text, buttons, defaultButton);
}

QMessageBox::StandardButton warning(QWidget* parent, const QString& title, const QString& text,
                                    QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
{
    return showBox(QMessageBox::Warning, parent, title, text, buttons, defaultButton);
}

QMessageBox::StandardButton question(QWidget* parent, const QString& title, const QString& text,
                                     QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton)
{
    return showBox(QMessageBox::Question, parent, title, text, buttons, defaultButton);
}

// The second label is looked up by Qt's internal object name. If it is not there, just the main
// text is changed, without an error.
void showAsWritten(QMessageBox& box)
{
    box.setTextFormat(Qt::PlainText);
    // QMessageBox gives its text format to the text only; the informative
    // text has a label of its own, made when that text is set.
    if (auto* informative = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        informative->setTextFormat(Qt::PlainText);
}

}  // namespace PlainMessageBox
