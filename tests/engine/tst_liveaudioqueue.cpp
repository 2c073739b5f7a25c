#include "LiveAudioQueue.h"
#include "TestMain.h"

#include <deque>

namespace {

// Mono 32-bit frames whose sample is their own running number, so what
// comes out shows what was kept, dropped or reordered.
QAudioFormat countingFormat()
{
    QAudioFormat format;
    format.setSampleFormat(QAudioFormat::Int32);
    format.setChannelCount(1);
    format.setSampleRate(44100);
    return format;
}

QByteArray countingFrames(qint32& next, qint64 count)
{
    QByteArray bytes(count * 4, Qt::Uninitialized);
    auto* samples = reinterpret_cast<qint32*>(bytes.data());
    for (qint64 i = 0; i < count; ++i)
        samples[i] = next++;
    return bytes;
}

// A live input played through an output that drains at the sample rate,
// in 1 ms steps: the capture hands over a chunk every chunkMs (after an
// optional backlog at the start, as a stalled start leaves), and the queue
// feeds the output at every chunk and every 10 ms between.
struct PassThrough
{
    static constexpr qint64 outputFrames = 4190;  // 95 ms, as a sound server grants
    LiveAudioQueue queue;
    std::deque<qint32> output;
    qint32 nextCaptured = 0;
    qint32 lastPlayed = -1;
    int reorders = 0;
    int gapsAfterSettle = 0;
    int underrunsAfterSettle = 0;
    double largestDelayAfterSettleMs = 0;

    void run(int chunkMs, int backlogMs, int seconds, int settleMs)
    {
        queue.reset(countingFormat(), 0);
        queue.append(countingFrames(nextCaptured, qint64(backlogMs) * 441 / 10));
        double drained = 0.0;
        for (qint64 t = 0; t < qint64(seconds) * 1000; ++t) {
            const bool settled = t >= settleMs;
            const bool chunkDue = t % chunkMs == 0;
            if (chunkDue)  // as many frames as the output drains meanwhile: no drift
                queue.append(countingFrames(nextCaptured, (t + chunkMs) * 441 / 10 - t * 441 / 10));
            if (chunkDue || t % 10 == 0)
                feed(t);
            if (settled) {
                const double delayMs = double(output.size() + queue.queuedBytes() / 4) / 44.1;
                largestDelayAfterSettleMs = std::max(largestDelayAfterSettleMs, delayMs);
            }
            drained += 44.1;
            for (; drained >= 1.0; drained -= 1.0) {
                if (output.empty()) {
                    underrunsAfterSettle += settled;
                    continue;
                }
                const qint32 sample = output.front();
                output.pop_front();
                reorders += sample <= lastPlayed;
                gapsAfterSettle += settled && lastPlayed >= 0 && sample != lastPlayed + 1;
                lastPlayed = sample;
            }
        }
    }

    void feed(qint64 nowMs)
    {
        const qint64 held = qint64(output.size()) * 4;
        const QByteArray bytes = queue.take(outputFrames * 4 - held, held, nowMs);
        const auto* samples = reinterpret_cast<const qint32*>(bytes.constData());
        output.insert(output.end(), samples, samples + bytes.size() / 4);
    }
};

}  // namespace

class LiveAudioQueueTest : public QObject
{
    Q_OBJECT

private slots:
    void delayStaysSmallWithoutBreaks_data();
    void delayStaysSmallWithoutBreaks();
    void holdsNoMoreThanItsLimit();
    void whatTheOutputDoesNotTakeStaysQueued();
};

void LiveAudioQueueTest::delayStaysSmallWithoutBreaks_data()
{
    QTest::addColumn<int>("chunkMs");
    QTest::addColumn<int>("backlogMs");

    // Capture chunks as sound cards and the FIFO input deliver them, with
    // and without the backlog a slow start leaves.
    for (const int chunk : {10, 23, 46, 100}) {
        QTest::addRow("%d ms chunks", chunk) << chunk << 0;
        QTest::addRow("%d ms chunks after a 400 ms backlog", chunk) << chunk << 400;
    }
}

void LiveAudioQueueTest::delayStaysSmallWithoutBreaks()
{
    QFETCH(int, chunkMs);
    QFETCH(int, backlogMs);
    PassThrough pass;
    pass.run(chunkMs, backlogMs, 8, 3000);

    QCOMPARE(pass.reorders, 0);
    // Once settled the sound runs on unbroken ...
    QCOMPARE(pass.underrunsAfterSettle, 0);
    QCOMPARE(pass.gapsAfterSettle, 0);
    // ... and waits no longer than the margin, one chunk and one feed step.
    const double bound = LiveAudioQueue::Limits().marginMs + chunkMs + 10 + 2;
    QVERIFY2(pass.largestDelayAfterSettleMs <= bound,
             qPrintable(QString("%1 ms > %2 ms").arg(pass.largestDelayAfterSettleMs).arg(bound)));
}

void LiveAudioQueueTest::holdsNoMoreThanItsLimit()
{
    // An output that takes nothing (its device is gone): the queue keeps
    // only the newest audio, up to its limit.
    LiveAudioQueue queue;
    queue.reset(countingFormat(), 0);
    qint32 next = 0;
    for (int t = 0; t < 2000; t += 20) {
        queue.append(countingFrames(next, 882));
        QVERIFY(queue.take(0, 4190 * 4, t).isEmpty());
    }
    const qint64 limitBytes = qint64(LiveAudioQueue::Limits().maxMs) * 441 / 10 * 4;
    QVERIFY(queue.queuedBytes() <= limitBytes);
    const QByteArray kept = queue.take(queue.queuedBytes(), 0, 2000);
    QCOMPARE(reinterpret_cast<const qint32*>(kept.constData())[kept.size() / 4 - 1], next - 1);
}

// An output that takes less than it was offered (its room shrank, a frame
// was cut off): the rest is offered again next time, nothing lost, nothing
// twice, in order.
void LiveAudioQueueTest::whatTheOutputDoesNotTakeStaysQueued()
{
    LiveAudioQueue queue;
    queue.reset(countingFormat(), 0);
    qint32 next = 0;
    QList<qint32> written;
    for (int t = 0; t < 400; t += 10) {
        queue.append(countingFrames(next, 441));
        const QByteArrayView due = queue.due(4 * 441, 0, t);
        QVERIFY(due.size() % 4 == 0);
        const qint64 taken = std::min<qint64>(due.size(), 4 * 300) + 2;  // and half a frame
        const auto* samples = reinterpret_cast<const qint32*>(due.data());
        for (qint64 i = 0; i < taken / 4; ++i)
            written << samples[i];
        queue.consume(taken);
    }
    for (qsizetype i = 0; i < written.size(); ++i)
        QCOMPARE(written.at(i), qint32(i));
    QCOMPARE(qint64(written.size()) + queue.queuedBytes() / 4, qint64(next));
}

OV_TEST_MAIN(LiveAudioQueueTest)
#include "tst_liveaudioqueue.moc"
