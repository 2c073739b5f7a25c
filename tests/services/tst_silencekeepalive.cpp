#include "SilenceKeepAlive.h"
#include "TestMain.h"

#include <QElapsedTimer>
#include <QSignalSpy>

namespace {

// Keeps this thread busy, as an output's thread held up by a busy machine
// (or by an encoder that takes its time to start): no event is handled.
void holdThread(int ms)
{
    QElapsedTimer busy;
    busy.start();
    while (busy.elapsed() < ms) {
    }
}

}  // namespace

// The silence that keeps a stream going while the engine delivers nothing:
// it comes after a second without audio, at the stream's pace, and never in
// front of audio that was only read late.
class SilenceKeepAliveTest : public QObject
{
    Q_OBJECT

private slots:
    void silenceOnlyWhenNoAudioWaits_data();
    void silenceOnlyWhenNoAudioWaits();
};

void SilenceKeepAliveTest::silenceOnlyWhenNoAudioWaits_data()
{
    QTest::addColumn<bool>("audioWaits");
    QTest::newRow("audio waited while the thread was held") << true;
    QTest::newRow("the engine delivers nothing") << false;
}

// The owner's thread is held for 1.5 s after the last audio. When audio
// came meanwhile (it waits to be read), the owner takes it before any
// silence is due, and no silence goes out; when none came, the silence due
// goes out once the thread runs again, half a second of it (44.1 kHz stereo).
void SilenceKeepAliveTest::silenceOnlyWhenNoAudioWaits()
{
    QFETCH(bool, audioWaits);
    SilenceKeepAlive keepAlive;
    keepAlive.setFormat(44100, 2);
    bool waiting = false;
    int caughtUp = 0;
    keepAlive.setCatchUp([&] {
        ++caughtUp;
        if (std::exchange(waiting, false))
            keepAlive.audioArrived();
    });
    // Nothing before a second without audio has passed: each silence is
    // timed as it comes, so a test woken late by a busy machine still tells.
    QElapsedTimer started;
    qint64 firstSilenceMs = -1;
    connect(&keepAlive, &SilenceKeepAlive::silenceDue, this, [&] {
        if (firstSilenceMs < 0)
            firstSilenceMs = started.elapsed();
    });
    started.start();
    keepAlive.start();
    QTest::qWait(300);
    QVERIFY2(firstSilenceMs < 0 || firstSilenceMs >= SilenceKeepAlive::idleMs, qPrintable(QString::number(firstSilenceMs)));

    QElapsedTimer sinceAudio;  // started first: it never counts less than the keeper does
    sinceAudio.start();
    keepAlive.audioArrived();
    QSignalSpy silence(&keepAlive, &SilenceKeepAlive::silenceDue);
    waiting = audioWaits;
    holdThread(SilenceKeepAlive::idleMs + 500);
    // The first tick once the thread runs again catches up before it hands
    // out any silence: judged from then on. A hang guard only.
    QTRY_VERIFY_WITH_TIMEOUT(caughtUp >= 1, 10 * SilenceKeepAlive::idleMs);
    if (audioWaits) {
        QVERIFY(silence.isEmpty());
    } else {
        // Half a second is due when the hold ends, and no more than the
        // time that passed since, however late the thread ran again.
        QVERIFY(!silence.isEmpty());
        const qint64 frames = silence.first().first().toByteArray().size() / 4;
        const qint64 mostFrames = (sinceAudio.elapsed() - SilenceKeepAlive::idleMs) * 44100 / 1000;
        QVERIFY2(frames >= 44100 / 2 && frames <= mostFrames,
                 qPrintable(QStringLiteral("%1 frames, at most %2").arg(frames).arg(mostFrames)));
    }
}

OV_TEST_MAIN(SilenceKeepAliveTest)
#include "tst_silencekeepalive.moc"
