#pragma once

#include "DtmfSignals.h"
#include "SoundServer.h"

#include <QByteArray>
#include <QElapsedTimer>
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

// Writes PCM into the FIFO microphone in 20 ms pieces as their time comes,
// while the event loop runs.
inline void play(const QByteArray& pcm)
{
    const qsizetype pieceBytes = rate / 50 * 2;
    QElapsedTimer clock;
    clock.start();
    qint64 written = 0;
    for (qsizetype at = 0; at < pcm.size();) {
        for (; at < pcm.size() && written * 20 <= clock.elapsed(); at += pieceBytes, ++written)
            QVERIFY(SoundServer::writeToMic(pcm.mid(at, pieceBytes)));
        QTest::qWait(5);
    }
}

}  // namespace DtmfMic
