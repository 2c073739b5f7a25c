// Figures of the automation classes, one "name value unit" line each:
//   dtmf_x_realtime        10 minutes of 48 kHz stereo float, converted as the
//                          DTMF monitor converts its buffers and analysed in
//                          20 ms chunks; times faster than real time
//                          (target: at least 500).
//   scheduler_tick_10k_ms  one minute check over 10,000 events spread over
//                          the week (target: at most 2 ms).
//   scheduler_tick_10k_all_due_ms
//                          the first check of a minute in which all 10,000
//                          are due and fire (for information).
//   dtmf_window_check_ms   one DTMF window check over 1,000 events with start
//                          codes spread over the day, settings read included,
//                          mean over a day of checks (target: at most 2 ms).
//   dtmf_min_snr_db        the lowest ratio of tone to white-noise power at
//                          which a 12-digit sequence is still received whole,
//                          over several noise seeds and alignments (report).
//   command_exec_us        the mean GUI-thread time of the main window's
//                          executor running 'volume N', a command that waits
//                          on nothing: parse, log line, engine and slider
//                          (target: at most 200).
// The window figure runs on the offscreen platform without a sound device,
// in private folders.

#include "BenchFigures.h"
#include "DtmfDetector.h"
#include "DtmfSignals.h"
#include "DtmfWindowWatch.h"
#include "EventScheduler.h"
#include "MainWindow.h"
#include "MusicLibrary.h"
#include "ProductIdentity.h"
#include "TestEnvironment.h"

#include <QApplication>
#include <QSettings>
#include <QElapsedTimer>
#include <QRandomGenerator>

#include <cmath>
#include <cstdio>

using namespace DtmfSignals;

namespace {

constexpr int rate = 48000;
const QString digits = QStringLiteral("0123456789*#");

// 20 ms stereo float buffers of one minute of a station's input: DTMF
// sequences between stretches of chords, with a little noise throughout.
QList<QAudioBuffer> oneMinuteOfInput()
{
    QList<double> mono;
    while (mono.size() < 60 * rate) {
        mono += sequence(digits, 0.1, 0.1, rate);
        mono += chordProgression(rate, 0.1).mid(0, 5 * rate);
    }
    mono.resize(60 * rate);
    addWhiteNoise(mono, 0.005, 1);

    const QAudioBuffer all = toBuffer(mono, rate, 2, QAudioFormat::Float);
    const QByteArray bytes(all.constData<char>(), all.byteCount());
    const qsizetype chunkBytes = qsizetype(rate / 50) * all.format().bytesPerFrame();
    QList<QAudioBuffer> chunks;
    for (qsizetype at = 0; at < bytes.size(); at += chunkBytes)
        chunks.append(QAudioBuffer(bytes.mid(at, chunkBytes), all.format()));
    return chunks;
}

double dtmfTimesRealTime()
{
    const QList<QAudioBuffer> minute = oneMinuteOfInput();
    DtmfDetector detector;
    detector.setSampleRate(rate);
    QElapsedTimer timer;
    timer.start();
    for (int round = 0; round < 10; ++round) {
        for (const QAudioBuffer& chunk : minute)
            detector.processSamples(monoSamples(chunk));
    }
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    return 600.0 / seconds;
}

QList<ScheduledEvent> tenThousandEvents(bool allAtNine)
{
    QRandomGenerator random(7);
    QList<ScheduledEvent> events;
    for (int i = 0; i < 10000; ++i) {
        ScheduledEvent event;
        event.name = QStringLiteral("Event %1").arg(i);
        event.action = QStringLiteral("/music/jingles/jingle%1.mp3").arg(i % 50);
        event.time = allAtNine ? QTime(9, 0) : QTime(random.bounded(24), random.bounded(60), random.bounded(60));
        if (!allAtNine) {
            for (int day = 1; day <= 7; ++day) {
                if (random.bounded(2))
                    event.days.insert(day);
            }
        }
        events.append(event);
    }
    return events;
}

// The mean time of one check: over ten minutes of ticks from 09:00:00 of a
// Monday, or, when all events are due at 09:00, over the first tick of 09:00
// on twenty days in a row (each of which fires all of them).
double tickMilliseconds(bool allAtNine)
{
    EventScheduler scheduler;
    scheduler.setEvents(tenThousandEvents(allAtNine));
    int fired = 0;
    QObject::connect(&scheduler, &EventScheduler::fired, [&fired] { ++fired; });
    const QDateTime start(QDate(2024, 6, 17), QTime(9, 0));
    const int ticks = allAtNine ? 20 : 600;
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < ticks; ++i)
        scheduler.tick(allAtNine ? start.addDays(i) : start.addSecs(i));
    const double ms = double(timer.nsecsElapsed()) / 1e6 / ticks;
    if (allAtNine && fired != 10000 * ticks)
        std::fprintf(stderr, "expected %d events to fire, %d did\n", 10000 * ticks, fired);
    return ms;
}

// The mean time of one window check, reading its window from the settings
// as the main window does, over checks every 2 s of a whole day (so windows
// open, close unheard and cross midnight on the way).
double dtmfWindowCheckMilliseconds()
{
    QRandomGenerator random(11);
    QList<ScheduledEvent> events;
    for (int i = 0; i < 1000; ++i) {
        ScheduledEvent event;
        event.name = QStringLiteral("Break %1").arg(i);
        event.action = QStringLiteral("/music/ads/break%1.m3u").arg(i % 40);
        event.time = QTime(random.bounded(24), random.bounded(60));
        event.dtmfStart = QStringLiteral("%1#, *%2").arg(i % 100).arg(i % 7);
        event.dtmfOnly = i % 3 == 0;
        events.append(event);
    }
    DtmfWindowWatch watch;
    const QDateTime start(QDate(2024, 6, 17), QTime(0, 0));
    const int checks = 24 * 60 * 60 / 2;
    int closed = 0;
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < checks; ++i) {
        const DtmfWindow window = DtmfWindowWatch::windowFromSettings();
        closed += int(watch.check(events, start.addSecs(2 * i), QStringLiteral("0123"), window).closed.size());
    }
    const double ms = double(timer.nsecsElapsed()) / 1e6 / checks;
    if (closed != 1000)
        std::fprintf(stderr, "expected 1000 windows to close unheard, %d did\n", closed);
    return ms;
}

bool receivedWhole(double snrDb)
{
    const double amplitude = 0.25;
    const double tonePower = amplitude * amplitude;  // two sines of amplitude A
    const double noiseRms = std::sqrt(tonePower / std::pow(10.0, snrDb / 10.0));
    for (quint32 seed = 1; seed <= 4; ++seed) {
        for (const double lead : {0.0, 0.011}) {
            QList<double> mono = silence(0.5 + lead, rate) + sequence(digits, 0.1, 0.1, rate, amplitude);
            addWhiteNoise(mono, noiseRms, seed);
            DtmfDetector detector;
            feedInChunks(detector, toBuffer(mono, rate, 2, QAudioFormat::Float));
            if (detector.received() != digits)
                return false;
        }
    }
    return true;
}

double minimumSnrDb()
{
    double lowest = 40.0;
    for (double snr = 40.0; snr >= -20.0; snr -= 0.5) {
        if (!receivedWhole(snr))
            break;
        lowest = snr;
    }
    return lowest;
}

// Alternates the level so that every call changes the engine and the
// slider, as a remote client moving the volume would.
double commandExecMicroseconds()
{
    QSettings().setValue(QStringLiteral("audio/outputDevice"), QStringLiteral("no such output"));
    MainWindow window;
    constexpr int calls = 5000;
    for (int i = 0; i < 100; ++i)  // first-use costs: the command table, the log
        window.executeCommand(QStringLiteral("volume %1").arg(40 + i % 2));
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < calls; ++i)
        window.executeCommand(i % 2 ? QStringLiteral("volume 50") : QStringLiteral("volume 51"));
    return double(timer.nsecsElapsed()) / 1e3 / calls;
}

}  // namespace

int main(int argc, char** argv)
{
    // The scheduler saves its events and the window its settings: keep them
    // out of the user's folders.
    TestEnvironment::prepare();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ProductIdentity::apply();
    MusicLibrary::initialize();

    printFigure("dtmf_x_realtime", dtmfTimesRealTime(), "x");
    printFigure("scheduler_tick_10k_ms", tickMilliseconds(false), "ms");
    printFigure("scheduler_tick_10k_all_due_ms", tickMilliseconds(true), "ms");
    printFigure("dtmf_window_check_ms", dtmfWindowCheckMilliseconds(), "ms");
    printFigure("dtmf_min_snr_db", minimumSnrDb(), "dB");
    printFigure("command_exec_us", commandExecMicroseconds(), "us", 1);
    return 0;
}
