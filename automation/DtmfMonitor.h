#pragma once

#include "DtmfDetector.h"
#include "PcmFrameAligner.h"

#include <QAudioBuffer>
#include <QAudioFormat>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class DecoderThread;
class PulseSource;
class QTimer;

// Listens for DTMF tones on the configured source (the microphone input, the
// line input or a network stream) and hands the audio, as mono samples, to
// its detector, whose digits and received sequences it passes on as its own
// signals. It captures an input on its own, beside the live-input
// pass-through, and plays nothing. The main window starts it while a DTMF
// window is open and stops it afterwards.
//
// The rule a reader must know: a source that cannot be opened, or a stream
// that fails or ends, leaves the monitor idle with a log line; it never stays
// "listening" to nothing, so the main window's next window check starts it
// again (isRunning() false, start()). An input is never waited on for long:
// it is a capture stream of the program's own sound-server client
// (PulseSource), given a moment at start to show it opens, and followed in
// the background after that.
//
// Threads: GUI thread; the sound server's client thread only queues a call
// to it when captured audio is there.
//
// Settings read at each start: "dtmf/source" ("mic", "line" or "url",
// anything else is off), "dtmf/url", "dtmf/minLevel" (percent, default 2),
// "audio/micDevice" and "audio/lineInDevice".
class DtmfMonitor : public QObject
{
    Q_OBJECT

public:
    // The source numbers of configuredSource() and sourceName().
    enum Source { Off = 0, Microphone = 1, LineIn = 2, NetworkStream = 3 };

    explicit DtmfMonitor(QObject* parent = nullptr);
    ~DtmfMonitor() override;  // stops first, logging as stop() does

    bool isRunning() const { return m_running; }
    // The analyser, through which the received digits are read and cleared.
    DtmfDetector& detector() { return m_detector; }

    // "dtmf/source" as a source number: "mic" 1, "line" 2, "url" 3 (exact,
    // case-sensitive), anything else 0.
    static int configuredSource();
    // "microphone input", "line-in input", "network stream", or "off".
    static QString sourceName(int source);

    // The codes of a comma-separated list: entries trimmed and upper-cased,
    // empty entries dropped, order and duplicates kept.
    static QStringList parseCodeList(const QString& text);

    // Whether the received digits, upper-cased, end with one of the codes of
    // the list; never for an empty or all-blank list.
    static bool sequenceMatches(const QString& received, const QString& codeList);

    // One mono sample per whole frame of the buffer: the frame's samples as
    // signed 16-bit (toPcm16), each times 1/32768, averaged over the
    // channels. Any sample format toPcm16 reads.
    static QList<double> monoSamples(const QAudioBuffer& buffer);

public slots:
    // Opens the configured source and listens; nothing when already
    // listening or when the source is off.
    void start();
    // Releases whatever is open; logs "DTMF: stopped listening" only when it
    // was listening. The detector keeps its state.
    void stop();

signals:
    void digitDetected(char digit);
    void sequenceReceived(QString received);
    void logMessage(const QString& text);

private:
    void startStream();
    void startInput(int source);
    void prepareDetector(int sampleRate);
    void onInputReady();
    bool inputBroke();
    void pollStream();
    void onStreamOpened(quint64 serial, bool ok, const QString& error);
    void onStreamFailed(quint64 serial, const QString& error);
    void failStream(const QString& error);
    void release();
    void feed(const QByteArray& bytes);

    DtmfDetector m_detector;
    std::unique_ptr<PulseSource> m_source;
    std::unique_ptr<DecoderThread> m_stream;
    std::vector<float> m_streamAudio;  // what a poll takes from the stream's decoder
    QTimer* m_streamPoll;
    quint64 m_streamSerial = 0;
    bool m_streamEnded = false;  // the decoder has nothing more to give
    QString m_streamError;       // why decoding stopped, once the decoder said
    bool m_running = false;
    PcmFrameAligner m_frames;
};
