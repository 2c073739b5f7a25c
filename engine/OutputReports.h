#pragma once

#include "ReportQueue.h"
#include "SampleRing.h"

#include <QAudioBuffer>

#include <vector>

// What an output worker tells the player it plays for (AudioPlayer): the
// audio it handed to the stream, the position heard, the end and stalls,
// each tagged with the serial it belongs to. The output thread leaves them
// here without allocating (the audio goes into a ring, the reports into a
// queue of fixed room, thinned when the reader stays away: see
// ReportQueue); the player's thread takes them on a timer and makes the
// buffers there.
//
// Threads: one output thread writes, one other thread (the GUI's) reads.
class OutputReports
{
public:
    struct Report
    {
        enum class Kind { Played, Position, Ended, Stalled };
        Kind kind = Kind::Position;
        quint64 serial = 0;
        qint64 ms = 0;       // Position
        bool stalled = false;  // Stalled: no audio comes / it comes again
        // Played: where the audio lies in the ring, its format, and the
        // source frame it starts at.
        qint64 ringPosition = 0;
        qint64 samples = 0;
        int rate = 0;
        int channels = 0;
        qint64 startFrame = 0;

        // What the report is to a queue that has run out of room: the end
        // and stalls change the player's state and are always delivered.
        ReportRole role() const
        {
            switch (kind) {
            case Kind::Played:
                return ReportRole::Audio;
            case Kind::Position:
                return ReportRole::Position;
            case Kind::Ended:
            case Kind::Stalled:
                break;
            }
            return ReportRole::StateChange;
        }
    };

    OutputReports();
    OutputReports(const OutputReports&) = delete;
    OutputReports& operator=(const OutputReports&) = delete;

    // The output thread.
    void played(quint64 serial, const float* samples, qint64 frames, qint64 startFrame, int rate, int channels);
    void position(quint64 serial, qint64 ms);
    void ended(quint64 serial);
    void stalled(quint64 serial, bool stalled);

    // The reading thread: the reports since the last call, oldest first;
    // gives how many found no room (see ReportQueue).
    std::size_t takeAll(std::vector<Report>& into) { return m_reports.takeAll(into); }
    // The audio of a Played report as float samples, or an invalid buffer
    // once the ring has been written over (the reader was away too long).
    QAudioBuffer audioOf(const Report& report) const;

private:
    // A Played report is worthless once the ring has written over its audio.
    struct Rules
    {
        static constexpr int laneCount = 1;
        const SampleRing* audio = nullptr;

        ReportRole roleOf(const Report& report) const { return report.role(); }
        int laneOf(const Report&) const { return 0; }
        quint64 serialOf(const Report& report) const { return report.serial; }
        bool audioGone(const Report& report) const { return !audio->holds(report.ringPosition); }
    };

    void push(const Report& report) { m_reports.push(report); }

    SampleRing m_audio;
    ReportQueue<Report, Rules> m_reports;
};
