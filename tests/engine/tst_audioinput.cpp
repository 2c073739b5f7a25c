#include "AudioInput.h"
#include "HeardAudio.h"
#include "SoundServer.h"
#include "TestMain.h"

#include <QElapsedTimer>
#include <QMediaDevices>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>

namespace {

// Mono 16-bit 44.1 kHz sine, as the FIFO input takes it.
QByteArray tonePcm(double seconds, double amplitude, double hz = 1000.0)
{
    const int count = int(seconds * 44100);
    QByteArray pcm(count * 2, Qt::Uninitialized);
    auto* samples = reinterpret_cast<qint16*>(pcm.data());
    for (int i = 0; i < count; ++i)
        samples[i] = qint16(std::lround(amplitude * 32767.0 * std::sin(2.0 * std::numbers::pi * hz * i / 44100.0)));
    return pcm;
}

// Speaks a tone into the microphone for `seconds`, at the pace it plays,
// while the event loop runs.
void speak(double seconds, double amplitude = 0.5)
{
    QVERIFY(SoundServer::speakIntoMic(tonePcm(seconds, amplitude)));
}

// Waits until `recorder` has heard the voice end, however late a busy
// machine brings the end of it; a hang guard.
bool heardOut(const SoundServer::MonitorRecorder& recorder)
{
    return QTest::qWaitFor([&recorder] { return HeardAudio::silenceAtEndMs(recorder.heardSoFar()) >= 300; }, 10000);
}

// Speaks into the microphone and records what the sink plays meanwhile,
// until it is heard out: the 10 ms windows that carry the tone at its own
// level. A new stream on the null output can take a second or two to start
// playing, so the recording begins once speaking has gone on for a while.
int toneWindowsHeard(const QString& sink, double seconds)
{
    speak(2.0);
    SoundServer::MonitorRecorder recorder(sink);
    if (!recorder.start())
        return -1;
    speak(seconds);
    if (!heardOut(recorder))
        return -1;
    return SoundServer::windowsWithPeak(recorder.stop(), 0.4, 0.6);
}

// Keeps the GUI thread busy for `ms`, running no events, as a window that
// opens a dialog does.
void holdGuiThread(int ms)
{
    QElapsedTimer held;
    held.start();
    while (held.elapsed() < ms) {
    }
}

QAudioDevice outputNamed(const QString& description)
{
    for (const QAudioDevice& device : QMediaDevices::audioOutputs()) {
        if (device.description() == description)
            return device;
    }
    return {};
}

QAudioDevice inputNamed(const QString& description)
{
    for (const QAudioDevice& device : QMediaDevices::audioInputs()) {
        if (device.description() == description)
            return device;
    }
    return {};
}

QStringList texts(const QSignalSpy& spy)
{
    QStringList lines;
    for (const QList<QVariant>& call : spy)
        lines << call.at(0).toString();
    return lines;
}

}  // namespace

class AudioInputTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void playsTheMicrophoneOnTheOutput_data();
    void playsTheMicrophoneOnTheOutput();
    void theVoiceGoesOnWhileTheWindowIsHeld_data();
    void theVoiceGoesOnWhileTheWindowIsHeld();
    void startAndStopReportOnce();
    void inputIsChosenByItsExactDescription();
    void followsTheOutputWhenItsDeviceGoes();
    void withoutAnyInputDeviceStaysOff();
    void withoutAnyOutputCaptureCannotStart();

private:
    QAudioDevice m_mic;
};

void AudioInputTest::initTestCase()
{
    if (SoundServer::isWithoutSoundServer() || SoundServer::isWithInputOnlySoundServer())
        return;
    QVERIFY2(SoundServer::isAvailable(), "no sound server: run the tests through scripts/test.sh");
    m_mic = SoundServer::fifoInput();
    QVERIFY(!m_mic.isNull());
    QVERIFY(!SoundServer::nullOutput().isNull());
}

void AudioInputTest::playsTheMicrophoneOnTheOutput_data()
{
    QTest::addColumn<QString>("outputName");

    // The null output is the system default, so every name ends there.
    QTest::newRow("output by its description") << "Null Output";
    QTest::newRow("system default") << "";
    QTest::newRow("unknown output: the default") << "No such output";
    QTest::newRow("other letter case: the default") << "null output";
}

void AudioInputTest::playsTheMicrophoneOnTheOutput()
{
    QFETCH(QString, outputName);
    AudioInput input;
    input.setInputDeviceName(m_mic.description());
    input.setOutputDeviceName(outputName);
    QSignalSpy active(&input, &AudioInput::activeChanged);
    QSignalSpy log(&input, &AudioInput::logMessage);
    QSignalSpy levels(&input, &AudioInput::level);

    input.start();
    QVERIFY(input.isActive());
    QCOMPARE(active.size(), 1);
    QCOMPARE(active.at(0).at(0).toBool(), true);
    QCOMPARE(texts(log), QStringList{"Line-in / MIC ON (" + m_mic.description() + ")"});
    QCOMPARE(input.outputInUse(), SoundServer::nullOutput());
    QCOMPARE(input.formatInUse(), AudioInput::captureFormat());

    // The tone reaches the output at its own level, without a break.
    const int toneWindows = toneWindowsHeard("ov_null", 2.0);
    QVERIFY2(toneWindows >= 180, qPrintable(QString::number(toneWindows)));

    // The meters see the same level on both channels of the mono source.
    bool toneMetered = false;
    for (const QList<QVariant>& call : levels) {
        const double left = call.at(0).toDouble();
        const double right = call.at(1).toDouble();
        QVERIFY(left >= 0.0 && left <= 1.0 && right >= 0.0 && right <= 1.0);
        toneMetered |= std::abs(left - 0.5) < 0.05 && std::abs(right - 0.5) < 0.05;
    }
    QVERIFY(toneMetered);

    input.stop();
    QVERIFY(!input.isActive());
    QCOMPARE(active.size(), 2);
    QCOMPARE(active.at(1).at(0).toBool(), false);
    QCOMPARE(texts(log).last(), QString("Line-in / MIC OFF"));
    QVERIFY(input.outputInUse().isNull());
}

void AudioInputTest::theVoiceGoesOnWhileTheWindowIsHeld_data()
{
    QTest::addColumn<int>("holdMs");

    QTest::newRow("a dialog opens (400 ms)") << 400;
    QTest::newRow("a long hold (2 s)") << 2000;
}

// The presenter speaks while the window is busy: the tone comes out of the
// output whole, as long as it was spoken and with no hole where the GUI
// thread was held (it used to fall silent for as long as the hold).
void AudioInputTest::theVoiceGoesOnWhileTheWindowIsHeld()
{
    QFETCH(int, holdMs);
    AudioInput input;
    input.setInputDeviceName(m_mic.description());
    input.setOutputDeviceName(SoundServer::nullOutput().description());
    QSignalSpy levels(&input, &AudioInput::level);
    input.start();
    QVERIFY(input.isActive());
    {
        // A new stream on the null output may take a moment to play: the
        // voice is heard on it, to its end, before the tone judged.
        SoundServer::MonitorRecorder warmUp;
        QVERIFY(warmUp.start());
        speak(2.0);
        QTRY_VERIFY_WITH_TIMEOUT(SoundServer::windowsWithPeak(warmUp.heardSoFar(), 0.4, 0.6) > 0, 10000);
        QVERIFY(heardOut(warmUp));
    }

    SoundServer::MonitorRecorder recorder;
    QVERIFY(recorder.start());
    const int toneMs = holdMs + 2000;
    SoundServer::MicSpeaker speaker;
    QVERIFY(speaker.speak(tonePcm(toneMs / 1000.0, 0.5)));
    // The window is held once the voice is heard on the output, and while
    // the presenter is still speaking, however late a busy machine brings it.
    QTRY_VERIFY_WITH_TIMEOUT(SoundServer::windowsWithPeak(recorder.heardSoFar(), 0.4, 0.6) > 0, 10000);
    holdGuiThread(holdMs);
    QVERIFY2(!speaker.spoken(), "the voice ended before the window was let go: the hold was not judged");
    levels.clear();
    QVERIFY(speaker.waitUntilSpoken());
    QVERIFY(heardOut(recorder));
    const QByteArray heard = recorder.stop();

    // Judged on the monitor, coarsely: no break inside the tone worth the
    // name, and all of it heard (a voice dropped while the window was held
    // would be missing, even with no break to show for it).
    const QList<int> silences = HeardAudio::silencesMs(heard);
    const int longest = silences.isEmpty() ? 0 : *std::max_element(silences.begin(), silences.end());
    QVERIFY2(longest <= 100, qPrintable(HeardAudio::silencesText(heard)));
    const int heardMs = SoundServer::windowsWithPeak(heard, 0.4, 0.6) * 10;
    QVERIFY2(heardMs >= toneMs - 200, qPrintable(QStringLiteral("%1 ms of %2 ms heard; lost in the recording: %3 ms")
                                                     .arg(heardMs)
                                                     .arg(toneMs)
                                                     .arg(recorder.lostMs())));
    // The meters still hear the voice once the window is free again.
    QTRY_VERIFY(!levels.isEmpty());
}

void AudioInputTest::startAndStopReportOnce()
{
    auto input = std::make_unique<AudioInput>();
    QSignalSpy active(input.get(), &AudioInput::activeChanged);
    QSignalSpy log(input.get(), &AudioInput::logMessage);

    input->stop();  // off: nothing to report
    QCOMPARE(active.size(), 0);
    QCOMPARE(log.size(), 0);

    input->start();
    input->start();
    QCOMPARE(active.size(), 1);
    QCOMPARE(log.size(), 1);

    input->stop();
    input->stop();
    QCOMPARE(active.size(), 2);
    QCOMPARE(texts(log), QStringList({"Line-in / MIC ON (" + m_mic.description() + ")", "Line-in / MIC OFF"}));

    input->toggle();
    QVERIFY(input->isActive());
    input->toggle();
    QVERIFY(!input->isActive());
    QCOMPARE(active.size(), 4);

    // Destroying a live input reports it off while it is still whole.
    input->start();
    QCOMPARE(active.size(), 5);
    input.reset();
    QCOMPARE(active.size(), 6);
    QCOMPARE(active.last().at(0).toBool(), false);
    QCOMPARE(texts(log).last(), QString("Line-in / MIC OFF"));
}

void AudioInputTest::inputIsChosenByItsExactDescription()
{
    SoundServer::LoadedModule spare({"module-null-source", "source_name=ov_spare_in", "description=OvSpareInput"});
    QVERIFY(spare.isLoaded());
    QMediaDevices devices;  // keeps the device lists up to date
    QTRY_VERIFY_WITH_TIMEOUT(!inputNamed("OvSpareInput").isNull(), 10000);

    const QList<QPair<QString, QString>> cases{
        {"OvSpareInput", "OvSpareInput"},
        {"ovspareinput", m_mic.description()},  // letter case counts: the default
        {"", m_mic.description()},
        {"No such input", m_mic.description()},
    };
    for (const auto& [name, opened] : cases) {
        AudioInput input;
        input.setInputDeviceName(name);
        QSignalSpy log(&input, &AudioInput::logMessage);
        input.start();
        QVERIFY2(input.isActive(), qPrintable(name));
        QCOMPARE(texts(log), QStringList{"Line-in / MIC ON (" + opened + ")"});
    }
}

void AudioInputTest::followsTheOutputWhenItsDeviceGoes()
{
    SoundServer::LoadedModule spare({"module-null-sink", "sink_name=ov_spare_out",
                                     "sink_properties=device.description=OvSpareOutput"});
    QVERIFY(spare.isLoaded());
    QMediaDevices devices;
    QTRY_VERIFY_WITH_TIMEOUT(!outputNamed("OvSpareOutput").isNull(), 10000);

    AudioInput input;
    input.setInputDeviceName(m_mic.description());
    input.setOutputDeviceName("OvSpareOutput");
    QSignalSpy log(&input, &AudioInput::logMessage);

    input.start();
    QCOMPARE(input.outputInUse().description(), QString("OvSpareOutput"));
    const int heardOnSpare = toneWindowsHeard("ov_spare_out", 1.0);
    QVERIFY2(heardOnSpare >= 80, qPrintable(QString::number(heardOnSpare)));

    // The configured output goes away: the input stays on, now on the
    // default output.
    spare.unload();
    QTRY_COMPARE_WITH_TIMEOUT(input.outputInUse(), SoundServer::nullOutput(), 10000);
    QVERIFY(input.isActive());
    QVERIFY2(texts(log).contains("Line-in: the audio output OvSpareOutput is gone - playing on Null Output"),
             qPrintable(texts(log).join('\n')));
    const int heard = toneWindowsHeard("ov_null", 1.0);
    QVERIFY2(heard >= 80, qPrintable(QString::number(heard)));
}

void AudioInputTest::withoutAnyInputDeviceStaysOff()
{
    if (!SoundServer::isWithoutSoundServer()) {
        QByteArray output;
        QVERIFY2(SoundServer::rerunWithoutSoundServer("withoutAnyInputDeviceStaysOff", &output), output.constData());
        return;
    }

    QVERIFY(QMediaDevices::audioInputs().isEmpty());
    AudioInput input;
    QSignalSpy active(&input, &AudioInput::activeChanged);
    QSignalSpy log(&input, &AudioInput::logMessage);
    input.toggle();
    QVERIFY(!input.isActive());
    QCOMPARE(active.size(), 0);
    QCOMPARE(texts(log), QStringList{"Line-in: no audio input device available"});
    input.stop();
    QCOMPARE(log.size(), 1);
}

// An input is there but nothing can play what it captures: the start fails
// whole, releases what it opened and says so, and the input stays off.
void AudioInputTest::withoutAnyOutputCaptureCannotStart()
{
    if (!SoundServer::isWithInputOnlySoundServer()) {
        QByteArray output;
        QVERIFY2(SoundServer::rerunWithInputOnlySoundServer("withoutAnyOutputCaptureCannotStart", &output),
                 output.constData());
        return;
    }

    QVERIFY(QMediaDevices::audioOutputs().isEmpty());
    QVERIFY(!QMediaDevices::audioInputs().isEmpty());
    AudioInput input;
    QSignalSpy active(&input, &AudioInput::activeChanged);
    QSignalSpy log(&input, &AudioInput::logMessage);
    input.start();
    QVERIFY(!input.isActive());
    QCOMPARE(active.size(), 0);
    QCOMPARE(texts(log), QStringList{"Line-in: could not start capture"});
    QVERIFY(!input.formatInUse().isValid());
    QVERIFY(input.outputInUse().isNull());
    // Off without an off message, and a second try fails the same way.
    input.stop();
    input.toggle();
    QVERIFY(!input.isActive());
    QCOMPARE(texts(log), QStringList({"Line-in: could not start capture", "Line-in: could not start capture"}));
}

OV_TEST_MAIN(AudioInputTest)
#include "tst_audioinput.moc"
