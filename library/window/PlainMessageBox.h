#pragma once

#include <QMessageBox>
#include <QString>

// Message boxes that show their texts as written. A box left to Qt reads
// its text as rich text whenever it looks like markup, so a file name such
// as "A<br>B.wav" or "<h1>Big.wav" would show as two lines or as a heading
// and make the box grow. Every box whose text holds a text the program does
// not choose (a title, a file name, a path, a command) is shown through
// these; they answer as QMessageBox's static functions of the same names.
//
// GUI thread only.
namespace PlainMessageBox {

QMessageBox::StandardButton information(QWidget* parent, const QString& title, const QString& text,
                                        QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
QMessageBox::StandardButton warning(QWidget* parent, const QString& title, const QString& text,
                                    QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);
QMessageBox::StandardButton question(QWidget* parent, const QString& title, const QString& text,
                                     QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::No,
                                     QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);

// A box built by hand shows its text and its informative text as written
// from now on. Call it once both are set.
void showAsWritten(QMessageBox& box);

}  // namespace PlainMessageBox
