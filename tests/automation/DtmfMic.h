#pragma once

#include "DtmfSignals.h"
#include "SoundServer.h"

#include <QByteArray>
#include <QTest>

// DTMF keys spoken into the FIFO microphone of the test sound server, for
// the tests that listen on a real capture device.
namespace DtmfMic {

constexpr int rate = 44100;

// Keys as the FIFO microphone takes them (mono 16-bit 44.1 kHz): a moment
// of silence, 80 ms a key with 80 ms between, and silence after the last.
inline QByteArray keysPcm(const QString& keys)
{
    const QList<double> mono = DtmfSignals::silence(0.3, rate) + DtmfSignals::sequence(keys, 0.08, 0.08, rate)
                               + DtmfSignals::silence(0.3, rate);
    const QAudioBuffer buffer = DtmfSignals::toBuffer(mono, rate, 1, QAudioFormat::Int16);
    return QByteArray(buffer.constData<char>(), buffer.byteCount());
}

// Speaks PCM into the FIFO microphone at the pace it plays, while the event
// loop runs.
inline void play(const QByteArray& pcm)
{
    QVERIFY(SoundServer::speakIntoMic(pcm));
}

}  // namespace DtmfMic
