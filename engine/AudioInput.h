#pragma once

#include <QAudioDevice>
#include <QAudioFormat>
#include <QObject>
#include <QString>

#include <memory>

class LivePassThrough;
class QTimer;

// Puts a live source on air: captures an audio input (the studio microphone
// or the line input) and plays it straight to an output device, outside the
// engine and its internal mix, reporting the peak level of what it captured
// every few milliseconds for the meters. The main window owns one for each
// input.
//
// The rule a reader must know: the pass-through never falls behind. The
// output gets only what it has room for; the rest waits a moment in a small
// queue that drops what the output does not need in time, so the delay from
// the microphone to the air stays that of the output's small buffer plus one
// captured chunk, and cannot grow. When the output device goes away while
// the input is on, the sound moves to the output that is now the right one
// (the configured device while the system has it, else the default) and the
// input stays on.
//
// Neither device is ever waited on for long: both are streams of the
// program's own sound-server client (PulseSource, PulseSink), opened in the
// background. start() gives the capture a moment to become ready, so that
// a device that fails at once is reported at once; one that takes longer
// is reported when it fails ("Line-in: could not start capture", then off).
// A capture that breaks while on (its sound server restarted) is opened
// again, like the output.
//
// Threads: the object lives on the GUI thread, and so do its devices'
// choice and its signals. The audio itself never passes through that
// thread: from the capture to the output it runs on an audio thread of its
// own (LivePassThrough), so a busy window never cuts the presenter's voice.
// What that thread finds (the levels, a capture that could not start, an
// output that failed) is looked at here every few milliseconds.
class AudioInput : public QObject
{
    Q_OBJECT

public:
    explicit AudioInput(QObject* parent = nullptr);
    ~AudioInput() override;  // stops first, reporting as stop() does

    // Descriptions of the devices to use, matched exactly; empty, or a
    // description no device has, means the system default. The main window
    // sets them from its settings; they take effect at the next start.
    QString inputDeviceName() const { return m_inputDeviceName; }
    void setInputDeviceName(const QString& description) { m_inputDeviceName = description; }
    QString outputDeviceName() const { return m_outputDeviceName; }
    void setOutputDeviceName(const QString& description) { m_outputDeviceName = description; }

    bool isActive() const { return m_active; }

    // What is asked of the input: signed 16-bit stereo at 44100 Hz. An input
    // that does not take it is opened in its own preferred format, and the
    // output then plays that format.
    static QAudioFormat captureFormat();
    // The format of the running capture and output; invalid while off.
    QAudioFormat formatInUse() const { return m_formatInUse; }
    // The output now played on; null while off or while no output is open.
    QAudioDevice outputInUse() const { return m_outputInUse; }

public slots:
    // Opens the devices and starts the pass-through; nothing when already on.
    void start();
    // Stops and releases both devices; reports only when the input was on.
    void stop();
    void toggle();

signals:
    void level(double left, double right);
    void activeChanged(bool active);
    void logMessage(const QString& text);

private:
    bool openOutput(const QAudioDevice& device);
    void dropOutput();
    void hearPassThrough();
    void checkOutput();
    void onOutputFailed();
    void moveToAvailableOutput();

    std::unique_ptr<LivePassThrough> m_pass;  // while on
    quint64 m_outputSerial = 0;  // of the output handed to m_pass last
    QAudioFormat m_formatInUse;
    QAudioDevice m_outputInUse;
    QString m_lastOutputName;  // the output last reported as played on; empty: none
    QString m_inputDeviceName;
    QString m_outputDeviceName;
    bool m_active = false;
    QTimer* m_outputWatch;
    QTimer* m_outputRetry;
    QTimer* m_passWatch;
};
