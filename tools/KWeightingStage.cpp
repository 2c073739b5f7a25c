/*
 * Gives a filter stage fresh zeroed history per channel, leaving its coefficients alone.
 */
#include "KWeightingStage.h"

void KWeightingStage::setChannels(int n)
{
    const qsizetype count = n > 0 ? n : 0;
    x1 = QList<double>(count, 0.0);
    x2 = QList<double>(count, 0.0);
    y1 = QList<double>(count, 0.0);
    y2 = QList<double>(count, 0.0);
}
