#pragma once

#include <QComboBox>

// A combo box that says when its list is about to open, so that its owner
// can bring the entries up to date first (the search panel's sources, which
// the library manager may have changed meanwhile).
//
// The rule a reader must know: popupAboutToShow comes before the list is
// laid out, so entries changed in a slot connected to it are the ones shown.
class SourceComboBox : public QComboBox
{
    Q_OBJECT

public:
    using QComboBox::QComboBox;

    void showPopup() override;

signals:
    void popupAboutToShow();
};
