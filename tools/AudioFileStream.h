#pragma once

#include "FfmpegEncoder.h"
#include "StagedFile.h"

#include <QString>

#include <functional>
#include <memory>

// Writes audio to a file as it comes, block by block: 16-bit PCM WAV, or
// MP3 through ffmpeg when the path ends in ".mp3" (any letter case). Like
// AudioFileWriter it writes a staged file in the target's folder
// (StagedFile) that replaces the target only when commit() succeeds, so a
// render that fails on the way (a full disk, an ffmpeg that ends) leaves any
// earlier file untouched and nothing staged behind, nor does a program that
// ends or is killed in the middle. Errors come back as texts for the
// operator. An MP3 is written by ffmpeg through the staged file's own
// descriptor, never by name, and ffmpeg is waited for as long as it is alive
// and shows signs of life, however busy the machine (FfmpegEncoder).
//
// Used on one thread (a render's worker) from open to commit; discard() is
// the one call another thread may make, at any time.
class AudioFileStream
{
public:
    // Writes at an entry resolved and checked before (RenderTarget); `path`
    // gives the format and names the file in the texts.
    AudioFileStream(FolderEntry target, QString path, int bitrateKbps);
    ~AudioFileStream();
    AudioFileStream(const AudioFileStream&) = delete;
    AudioFileStream& operator=(const AudioFileStream&) = delete;

    // Called whenever the MP3 encoder shows a sign of life while it is
    // waited for (FfmpegEncoder::setProgressHandler). Set before open().
    void setProgressHandler(std::function<void()> handler) { m_progress = std::move(handler); }
    // Asked all through every wait for the MP3 encoder: once it answers
    // true, the encoder is ended and the write fails
    // (FfmpegEncoder::setStopCheck). Set before open().
    void setStopCheck(std::function<bool()> stopRequested) { m_stopRequested = std::move(stopRequested); }

    bool open(int sampleRate, int channels, QString* errorText);
    bool isOpen() const { return m_open; }
    // Interleaved float frames, already within full scale.
    bool write(const float* samples, qint64 frames, QString* errorText);
    // Completes the file and puts it in place of the target.
    bool commit(QString* errorText);
    // Calls the write off at once, from any thread, while its writer may
    // still be at work, before open() too: nothing of this write is put in
    // place then (StagedFile::discard).
    void discard() { m_file.discard(); }

    qint64 framesWritten() const { return m_frames; }

private:
    bool writeWav(const float* samples, qint64 frames, QString* errorText);
    bool writeMp3(const float* samples, qint64 frames, QString* errorText);
    bool encoderFailure(QString* errorText);

    QString m_path;
    int m_bitrateKbps;
    bool m_mp3;
    bool m_open = false;
    int m_rate = 0;
    int m_channels = 0;
    qint64 m_frames = 0;
    StagedFile m_file;
    std::unique_ptr<FfmpegEncoder> m_encoder;
    std::function<void()> m_progress;
    std::function<bool()> m_stopRequested;
    QByteArray m_block;
};
