#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// What a recording of an output's monitor holds (signed 16-bit stereo
// 44.1 kHz PCM, as SoundServer::MonitorRecorder gives it): when sound
// started and which tone it was, so a test can tell which file it heard.
namespace HeardAudio {

// The start of the first 10 ms stretch louder than `threshold` (peak, 0..1),
// in milliseconds from the start of the recording; -1 when none.
int firstSoundMs(const QByteArray& pcm, double threshold = 0.1);

// The pitch of the first sound, in Hz, from the left channel's zero
// crossings over `spanMs` starting `skipMs` after the sound began (past any
// fade-in); 0 when there is no sound or too little of it.
double firstToneHz(const QByteArray& pcm, double threshold = 0.1, int skipMs = 100, int spanMs = 300);

// How long the recording was louder than `threshold`, in milliseconds.
int loudMs(const QByteArray& pcm, double threshold = 0.1);

// The peak (0..1, of both channels) of each 10 ms window, in order.
QList<double> windowPeaks(const QByteArray& pcm);

// The silences between the first and the last sound, in ms and in the order
// heard: runs of 1 ms windows whose peak stays at or below `floor`.
QList<int> silencesMs(const QByteArray& pcm, double floor = 0.01);

// A silence heard between two sounds: where it starts (ms from the start of
// the recording) and how long it lasts.
struct Silence
{
    int startMs;
    int lengthMs;
};

// The silences of silencesMs, each with where it starts.
QList<Silence> silences(const QByteArray& pcm, double floor = 0.01);

// The same silences, where those parted by less than `gapMs` of sound
// count as one, from the start of the first to the end of the last: the
// quiet ripples an MP3 encoder leaves where a tone stops dead, heard as
// part of the silence that follows.
QList<int> joinedSilencesMs(const QByteArray& pcm, int gapMs, double floor = 0.01);

// How long the recording has been silent since its last sample louder than
// `floor`, in ms: while it goes on, whether what a test waits for has been
// heard out; -1 while nothing louder was heard yet.
int silenceAtEndMs(const QByteArray& pcm, double floor = 0.01);

// The same silences said for a failure message: where each starts (ms from
// the start of the recording) and how long it lasts, "at 2310 ms: 4120 ms".
QString silencesText(const QByteArray& pcm, double floor = 0.01);

// The frame of the first sample of the left channel above `level`
// (-60 dBFS by default); -1 when none.
qsizetype firstSampleFrame(const QByteArray& pcm, double level = 0.001);

// The amplitude (0..1) of the `hz` component of the left channel over
// `frames` frames from `fromFrame` on; 0 outside the recording.
double toneLevel(const QByteArray& pcm, qsizetype fromFrame, qsizetype frames, double hz);

// The first 10 ms window, from `fromFrame` on in steps of 5 ms, in which
// the `hz` component reaches `level`: where a tone, or a change of pitch
// (AudioFixtures::toneSteps), is heard; -1 when none. Tones that are
// multiples of 100 Hz fill a window with whole cycles, so one does not leak
// into another's measure.
qsizetype firstFrameWithTone(const QByteArray& pcm, qsizetype fromFrame, double hz, double level);

// Where a tone of `hz` and `amplitude` (peak, 0..1) begins, from
// `fromFrame` on, to about a millisecond: the frame where a 10 ms window
// holds half of it; -1 when it is not heard.
qsizetype toneOnsetFrame(const QByteArray& pcm, qsizetype fromFrame, double hz, double amplitude);

// How long a fade-in to `fullLevel` (peak, 0..1) took, in ms: from the first
// sample of the left channel above -60 dBFS to the first 1 ms window that
// reaches 99 % of that level; -1 when the recording holds no such fade.
int fadeInMs(const QByteArray& pcm, double fullLevel);

// Lengths in ms (silences, runs) as one line for a failure message.
QString joinedMs(const QList<int>& values);

}  // namespace HeardAudio
