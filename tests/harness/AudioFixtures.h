#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

// Audio files made at test time with the real ffmpeg; nothing is downloaded.
// The container and codec follow the file's extension (any of the supported
// audio extensions). An untagged mono or stereo WAV is written by the test
// itself, with the samples ffmpeg would make (PcmWaveFile); any other file
// of a tone is encoded by ffmpeg from those samples, worked out here and
// piped to it, so that a long one costs ffmpeg no more than its encoding.
// ffmpeg is waited for as long as it shows progress, however busy the
// machine (ProgressWatch). Every maker returns the path it wrote, or an
// empty text after a warning that says why (ffmpeg's own message where
// ffmpeg made it).
namespace AudioFixtures {

struct Tags
{
    QString artist;
    QString title;
    QString album;
    QString genre;
    QString comment;
    int year = 0;
};

// A sine tone; `amplitude` is the peak as a fraction of full scale.
QString tone(const QString& path, double frequencyHz, double seconds, double amplitude = 0.5,
             int sampleRate = 44100, int channels = 2, const Tags& tags = {});

// A sine tone that changes pitch at known moments, without a click: each
// step plays `hz` for `seconds`, one after the other. A change of pitch is a
// mark in the audio itself, at a known frame, that a listening test can find
// again on the monitor.
struct ToneStep
{
    double hz = 0.0;
    double seconds = 0.0;
};
QString toneSteps(const QString& path, const QList<ToneStep>& steps, double amplitude = 0.5, int sampleRate = 44100,
                  int channels = 2);

// A tone that rises by `stepHz` every `stepSeconds`, from `firstHz`: what
// is heard tells where in the file it is.
QString staircase(const QString& path, double firstHz, double stepHz, double stepSeconds, double seconds,
                  double amplitude = 0.5);

// Digital silence.
QString silence(const QString& path, double seconds, int sampleRate = 44100, int channels = 2);

// A file whose name promises audio but whose content is not decodable.
QString corrupt(const QString& path);

// Runs ffmpeg with the given arguments (after "-hide_banner -v error -y"),
// for as long as it shows progress (ProgressWatch): false, with ffmpeg's
// message or why it was given up, when it fails.
bool runFfmpeg(const QStringList& arguments, QString* errorText = nullptr);

// The codec and container arguments that make a file of this extension.
QStringList encoderArguments(const QString& extension);

// ffprobe's view of a file: "duration" (seconds), "codec_name",
// "sample_rate", "channels", "bit_rate" and every tag as "tag:<name>".
QMap<QString, QString> probe(const QString& path);

// Peak level (0..1) of a decoded file, measured by ffmpeg's volumedetect;
// -1 when there is none, and then `failure` says why (ffmpeg's own words).
double peakLevel(const QString& path, QString* failure = nullptr);

// An MP3 (a file's bytes, what a listener took, the archive) decoded to
// 16-bit stereo PCM at 44.1 kHz, as HeardAudio measures it; `name` keeps
// the folder it is decoded in apart from others. Empty when it cannot be,
// and then ffmpeg's own words are logged. ffmpeg cannot read an MP3 of a
// single frame: it looks for the next frame's header to be sure.
QByteArray decodedMp3(const QByteArray& mp3, const QString& name);

// Empty when `mp3` is whole MPEG audio frames, one after the other, from
// its ID3v2 tag (if any) to its last byte, an ID3v1 tag at the end
// allowed: a file whose writer finished it. Otherwise what is wrong, and
// where (a frame that breaks off at the end: a file cut short). When it is
// whole, `frameCount` (if given) gets the number of its frames.
QString mp3FramingProblem(const QByteArray& mp3, int* frameCount = nullptr);

// A piece cut from an MP3 stream at any byte (its last seconds, say), from
// its first whole frame on: the first frame header followed by another
// where it ends. Before it lies the rest of a frame cut in two, which a
// decoder may take for a file of another kind. Empty when it holds no two
// frames in a row.
QByteArray fromFirstWholeFrame(const QByteArray& mp3);

}  // namespace AudioFixtures
