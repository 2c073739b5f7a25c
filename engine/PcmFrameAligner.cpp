/*
 * Splits incoming bytes at the last whole frame and carries the remainder into the next call.
 */
#include "PcmFrameAligner.h"

void PcmFrameAligner::setFormat(const QAudioFormat& format)
{
    m_format = format;
    m_kept.clear();
}

QByteArray PcmFrameAligner::take(const QByteArray& bytes)
{
    const int frameBytes = m_format.bytesPerFrame();
    if (frameBytes <= 0)
        return {};
    QByteArray data = m_kept.isEmpty() ? bytes : m_kept + bytes;
    // With 4-byte frames, 10 bytes give 8 and keep 2.
    const qsizetype whole = data.size() - data.size() % frameBytes;
    m_kept = data.mid(whole);
    data.truncate(whole);
    return data;
}
