#pragma once

#include "AudioBufferFunctions.h"
#include "LiveAudioQueue.h"
#include "PriorityInheritingMutex.h"

#include <QAudioFormat>
#include <QByteArray>
#include <QElapsedTimer>

#include <memory>
#include <thread>
#include <vector>

class PulseSink;
class PulseSource;

// A live input's way from its capture to its output (see AudioInput), on an
// audio thread of its own ("LiveInput") raised like the air: the presenter's
// voice goes on air whatever the GUI thread is doing.
//
// The thread wakes when the capture has audio, and every few milliseconds
// between; it takes what was captured and hands the output what it has room
// for, through a LiveAudioQueue that keeps the delay small. A capture that
// breaks while on (its sound server restarted) is opened again here. An
// output that fails is let go here and reported: which output comes next
// is the owner's choice (setOutput). Once running it allocates nothing: its
// buffers are made with it.
//
// Threads: made, started and destroyed by its owner's thread (the GUI's),
// which also hands it outputs and reads what happened (takeReport), each
// under a priority-inheriting lock held for a moment. The audio thread does
// the rest; the sound server's client thread only wakes it.
class LivePassThrough
{
public:
    // What happened since the owner last looked.
    struct Report
    {
        // The peaks of what was captured meanwhile; invalid when nothing was.
        PeakLevels levels;
        // The capture failed without ever having been ready.
        bool captureNeverStarted = false;
        // The serial (see setOutput) of the last output that failed and was
        // let go; 0 when none did.
        quint64 failedOutput = 0;
    };

    // Captures the sound server's input named `inputId` in `format`.
    LivePassThrough(const QByteArray& inputId, const QAudioFormat& format);
    // Stops the thread; the streams go with it.
    ~LivePassThrough();
    LivePassThrough(const LivePassThrough&) = delete;
    LivePassThrough& operator=(const LivePassThrough&) = delete;

    // Before start(): opens the capture and gives it at most `settleMs` to
    // become ready or fail; false when it failed, or cannot carry the format.
    // One still opening is followed once running.
    bool openCapture(int settleMs);
    // From the owner, at any time: the output played on from now (null:
    // none); the one before goes. Gives the serial a Report names it by.
    quint64 setOutput(std::unique_ptr<PulseSink> output);
    // Starts the audio thread.
    void start();

    Report takeReport();

private:
    void run();
    void wake();
    std::unique_ptr<PulseSource> makeCapture();
    std::unique_ptr<PulseSink> takeNewOutput();
    void passOn();
    void checkCapture();
    void readCapture();
    void feedOutput();
    void addToReport();

    const QByteArray m_inputId;
    const QAudioFormat m_format;

    // Shared with the owner and the sound server's client thread, under
    // m_mutex.
    PriorityInheritingMutex m_mutex;
    PriorityInheritingCondition m_wakeUp;
    bool m_woken = false;
    bool m_quitting = false;
    bool m_outputChanged = false;
    std::unique_ptr<PulseSink> m_newOutput;
    quint64 m_newOutputSerial = 0;
    QElapsedTimer m_newOutputOpened;
    Report m_report;

    // The owner's.
    quint64 m_lastSerial = 0;
    std::thread m_thread;

    // The audio thread's once it runs.
    std::unique_ptr<PulseSource> m_capture;
    bool m_captureWasReady = false;
    QElapsedTimer m_sinceCaptureFailed;
    std::unique_ptr<PulseSink> m_output;
    quint64 m_outputSerial = 0;
    QElapsedTimer m_outputOpened;
    LiveAudioQueue m_queue;
    QElapsedTimer m_clock;
    std::vector<char> m_chunk;  // captured audio on its way to the queue
    Report m_step;              // what this pass found, for the report
};
