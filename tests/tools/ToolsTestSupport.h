#pragma once

#include "SampleBuffer.h"

#include <QByteArray>
#include <QList>
#include <QString>

// Fixtures and readers for the audio tool tests: WAV files with exact sample
// values written and read without the code under test, sine buffers, and
// ffmpeg's own decoding of a file for checks by sample.
namespace ToolsTestSupport {

// A 16-bit PCM WAV file holding exactly these interleaved samples.
QString writeWav16(const QString& path, int sampleRate, int channels, const QList<qint16>& samples);

// `frames` frames of one constant value on every channel (a DC level), as
// 16-bit PCM: exact through decoding, so mixes can be checked by sample.
QString constantWav(const QString& path, double value, qint64 frames, int sampleRate, int channels);

struct WavFile
{
    bool ok = false;
    QByteArray header;  // the first 44 bytes
    quint32 riffSize = 0;
    quint16 format = 0;
    quint16 channels = 0;
    quint32 sampleRate = 0;
    quint32 byteRate = 0;
    quint16 blockAlign = 0;
    quint16 bitsPerSample = 0;
    quint32 dataSize = 0;
    QList<qint16> samples;
};

// Reads a canonical 44-byte-header WAV file.
WavFile readWav(const QString& path);

// A sine of `amplitude` peak on every channel.
SampleBuffer sine(double frequencyHz, double seconds, double amplitude, int sampleRate, int channels);

// The file decoded by the ffmpeg program to float samples of this format.
SampleBuffer decodeWithFfmpeg(const QString& path, int sampleRate, int channels);

// Root mean square of one channel over frames [from, to).
double rms(const SampleBuffer& samples, int channels, int channel, qint64 from, qint64 to);

QByteArray readAll(const QString& path);

// Files in `folder` whose names contain `part` (left-over temporary files).
QStringList filesContaining(const QString& folder, const QString& part);

// The files a write of this process has staged in `folder` and not put in
// place: those it holds open there without a name, as the kernel names
// them ("#<inode> (deleted)"), and those under a temporary name (".part")
// where a file system makes none without (StagedFile).
QStringList stagedFiles(const QString& folder);

// What this process holds open, as the kernel names it: a file's path, or
// "<folder>/#<inode> (deleted)" for one without a name.
QStringList openFilesOfThisProcess();

}  // namespace ToolsTestSupport
