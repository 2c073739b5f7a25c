#pragma once

#include <QElapsedTimer>
#include <QtGlobal>

// Tells an ffmpeg that is slow from one that is hung, for the writes that
// wait for their encoder: the offline ones (a render, a teaser, a
// voice-track trim) and the end of a stream's archive file. On a busy
// machine ffmpeg may take many seconds to start, to take its input and to
// finish its file, all the more as it runs at the render's lowered
// priority; it is waited for as long as it shows a sign of life: it took
// input, its output file grew or its MP3 came through its pipe, or it used
// processor time (starting up or encoding, however slowly), itself or
// through the processes it started (ffmpeg behind a wrapper script), which
// are found through each process's list of children. A stopped or
// deadlocked ffmpeg shows none, and its owner ends it once it has been
// quiet for too long. An ffmpeg caught in a loop uses processor time but
// takes no input and writes nothing: workQuietMs() tells that apart, for a
// longer limit.
//
// The quiet is counted only while the process is waited for: its owner
// calls waitBegins() as each wait starts, so the time it spent on other
// work meanwhile (decoding the next stretch of a render) never counts
// against a process that had nothing to do.
//
// Used on the thread that drives the encoder.
class EncoderWatch
{
public:
    // Starts watching the process `pid`, writing into the file open at
    // `outputDescriptor` (-1: none to watch).
    void begin(qint64 pid, int outputDescriptor);

    // A wait for the process starts: both quiet clocks start from now. A
    // sign of life since the last look still counts at the next one.
    void waitBegins();

    // Looks for a sign of life since the last look, given how many bytes of
    // input the process has taken so far and how many of its output have
    // come through its pipe (0 for one that writes a file); true when there
    // was one.
    bool look(qint64 inputTaken, qint64 outputPiped);

    // How long the process has shown no sign of life.
    qint64 quietMs() const { return m_sinceSign.elapsed(); }

    // How long the process has taken no input and written nothing, however
    // much processor time it used meanwhile.
    qint64 workQuietMs() const { return m_sinceWork.elapsed(); }

private:
    qint64 outputSize() const;
    qint64 processTreeTicks() const;

    qint64 m_pid = 0;
    int m_output = -1;
    qint64 m_inputTaken = 0;
    qint64 m_outputSize = 0;
    qint64 m_outputPiped = 0;
    qint64 m_ticks = 0;  // of the process and those it started
    QElapsedTimer m_sinceSign;
    QElapsedTimer m_sinceWork;
};
