/*
 * Runs directly connected slots first, then lets QComboBox open the list.
 */
#include "SourceComboBox.h"

void SourceComboBox::showPopup()
{
    emit popupAboutToShow();
    QComboBox::showPopup();
}
