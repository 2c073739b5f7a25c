#pragma once

#include <QString>

// One cut of one local audio file for AudioRender::renderSegments.
struct RenderSegment
{
    QString path;
    qint64 startMs = 0;   // 0 or less: the start of the file
    qint64 lengthMs = 0;  // 0 or less: to the end of the file
};
