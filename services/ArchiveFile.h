#pragma once

#include "ProtectedFiles.h"

#include <QAudioBuffer>
#include <QAudioFormat>
#include <QByteArray>
#include <QDeadlineTimer>
#include <QObject>
#include <QString>

class QFile;
class StreamEncoder;

// One MP3 file of the archive and the encoder that makes it, on the
// archive's thread (ArchiveWriter's). The encoder may be started before the
// file is opened, and then waits warm for it, so that a split never waits
// for ffmpeg to start. Once the file is open, the MP3 goes into it as
// ffmpeg makes it.
//
// A file is finished in two steps: endInput() closes ffmpeg's input, which
// then makes the rest; the file is complete once ffmpeg has ended and all of
// its MP3 is written, when `completed` comes. completeNow() waits for that
// here. Several files that have all had endInput() finish side by side, so
// waiting for each in turn costs no more than the slowest. While it is open
// the file is one of the ProtectedFiles, so nothing else the program writes
// on request replaces it.
class ArchiveFile : public QObject
{
    Q_OBJECT

public:
    // `logPrefix` begins the encoder's log lines.
    explicit ArchiveFile(const QString& logPrefix, QObject* parent = nullptr);
    // Completes the file (completeNow()); an encoder that never had a file
    // is ended without a wait.
    ~ArchiveFile() override;

    // Starts the encoder for signed 16-bit PCM of this format.
    bool startEncoder(int sampleRate, int channels, int kbps);
    // The encoder runs for this format and has not ended by itself.
    bool isEncoding(int sampleRate, int channels, int kbps) const;

    // Opens `path` for writing, or "name-2.mp3", "name-3.mp3", ... when a
    // file of that name exists: a recording is never replaced. False when
    // none can be opened.
    bool open(const QString& path);
    bool isOpen() const { return m_file != nullptr; }
    QString path() const { return m_path; }

    // Audio for the encoder: of any format, or bytes as a capture device
    // gives them in `format`.
    void encode(const QAudioBuffer& buffer);
    void encode(const QByteArray& bytes, const QAudioFormat& format);

    // Ends the encoder's input without waiting: what it still makes goes
    // into the file, then the file is closed and `completed` comes.
    void endInput();
    // Ends the input if that is not done, and waits here until the file is
    // complete: as long as ffmpeg shows signs of life, however busy the
    // machine, and no longer than FfmpegEncoder::stallLimitMs once it shows
    // none (FfmpegEncoder::finish). Called on the archive's thread only.
    void completeNow();
    // Completes the file as completeNow() does, but waits for ffmpeg only
    // until `deadline`: what it has not made by then is lost. For a program
    // that ends, whose threads have only so long.
    void completeBy(const QDeadlineTimer& deadline);

signals:
    // Writing failed, or the encoder ended before its input did: the file
    // is closed with what it holds, and `completed` follows.
    void failed(const QString& message);
    void completed();
    void logMessage(const QString& text);

private:
    void onMp3(const QByteArray& mp3);
    void onEncoderEnded();
    void write(const QByteArray& mp3);
    void close();

    struct EncoderFormat
    {
        int sampleRate = 0;
        int channels = 0;
        int kbps = 0;
        bool operator==(const EncoderFormat&) const = default;
    };

    StreamEncoder* m_encoder;
    EncoderFormat m_format;
    QFile* m_file = nullptr;
    ProtectedFiles::Guard m_guard;
    QString m_path;
    bool m_inputEnded = false;
    bool m_complete = false;
};
