#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <memory>
#include <thread>

// A stereo WAV tone that reaches its reader as from a slow disk or share:
// a FIFO that a thread of its own fills, once a reader has opened it, with
// the file's header and its first `openingMs` at once, then with
// `paceMsPerSecond` ms of audio each second, a little at a time, until the
// whole file is sent or release() sends the rest as fast as the reader
// takes it; then it closes, which the reader sees as the file's end. The
// header tells the whole length, as a file's does.
//
// The samples are 32-bit floats: FFmpeg opens a source it cannot seek only
// once it has read fifty packets of 4 KiB, which are 0.58 s of this (1.16 s
// of 16-bit audio). An opening shorter than that holds the open up.
//
// The writer never blocks on a reader that stopped reading: on destruction
// it stops and closes the FIFO, so a reader waiting on it is let go (a
// test destroys it before whatever reads it, which may wait for that).
class TricklingWaveFifo
{
public:
    struct Options
    {
        double seconds = 3.0;
        double hz = 440.0;
        double level = 0.5;
        int sampleRate = 44100;
        int openingMs = 300;
        int paceMsPerSecond = 0;  // 0: nothing more until release()
    };

    ~TricklingWaveFifo();

    // Makes the FIFO at `path` and starts the writer; false when the FIFO
    // cannot be made.
    bool start(const QString& path, const Options& options);
    QString path() const { return m_path; }
    // Sends the rest at once.
    void release() { m_released = true; }
    // The audio sent so far, in ms (the header left out).
    qint64 sentMs() const;

private:
    static constexpr int channels = 2;
    static constexpr int frameBytes = channels * int(sizeof(float));
    static constexpr qint64 headerBytes = 44;
    // What one write sends at most, so the pace is kept in small steps.
    static constexpr qint64 writeBytes = 4096;
    // How often the writer looks for a reader, and for more to send.
    static constexpr int lookMs = 2;

    static QByteArray header(qint64 dataBytes, int sampleRate);
    void write();

    QString m_path;
    Options m_options;
    QByteArray m_bytes;  // the whole file
    std::atomic_bool m_released{false};
    std::atomic_bool m_quit{false};
    std::atomic<qint64> m_sent{0};  // bytes of m_bytes sent
    std::thread m_thread;
};
