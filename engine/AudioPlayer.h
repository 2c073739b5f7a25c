#pragma once

#include "MediaPlayerState.h"
#include "OutputReports.h"

#include <QAudioBuffer>
#include <QAudioDevice>
#include <QAudioFormat>
#include <QMediaMetaData>
#include <QMediaPlayer>
#include <QObject>
#include <QUrl>

#include <memory>
#include <vector>

class AudioOutputWorker;
class InternalMixFeed;
class DecoderThread;
class QThread;
class QTimer;

// A media player for audio: the parts of QMediaPlayer and QAudioOutput
// that playout needs, and the decoded buffers as they are played
// (audioBufferReady), in one object.
//
// Decoding (FFmpeg, on a thread of its own) and feeding the output stream
// (AudioOutputWorker, on another) never wait for the GUI thread, so the
// sound goes on while the GUI thread is busy; state changes, positions and
// decoded buffers reach this object, and its signals, in the GUI thread.
// What the output played is fetched from its reports by a timer while it
// plays: the output thread never posts an event (which would allocate
// there). The volume is a software gain that may go above 1.0 (up to
// maxVolume); samples beyond full scale are clipped, never wrapped.
class AudioPlayer : public QObject, public MediaPlayerState<AudioPlayer>
{
    Q_OBJECT

public:
    static constexpr float maxVolume = 2.0f;

    explicit AudioPlayer(QObject* parent = nullptr);
    ~AudioPlayer() override;

    QUrl source() const { return m_source; }
    void setSource(const QUrl& source);

    QMediaPlayer::PlaybackState playbackState() const { return m_state; }
    QMediaPlayer::MediaStatus mediaStatus() const { return m_status; }
    QMediaPlayer::Error error() const { return m_error; }
    QString errorString() const { return m_errorString; }

    qint64 position() const { return m_position; }
    qint64 duration() const { return m_duration; }
    bool isSeekable() const { return m_seekable; }
    QMediaMetaData metaData() const { return m_metaData; }

    float volume() const { return m_volume; }
    void setVolume(float volume);

    // The output device; a null device means the system default output.
    QAudioDevice device() const { return m_device; }
    void setDevice(const QAudioDevice& device);

    // The format of the buffers of audioBufferReady: float samples at the
    // output's rate and channel count.
    QAudioFormat bufferFormat() const { return m_decodeFormat; }

    // The format this player plays on a device: 32-bit float stereo at
    // 44.1 kHz where the device takes it, else the nearest it prefers.
    static QAudioFormat outputFormatFor(const QAudioDevice& device);

public slots:
    void play();
    void pause();
    void stop();
    // Stops like stop(), except that the audio already handed to the output
    // (a few hundred ms) is still heard: the end of a fade to silence is not
    // cut. The player is stopped at once; only the sound plays out.
    void stopOnceHeard();
    // The audio played from now on also goes to `feed`, written on the
    // output's thread (null: no longer).
    void feedInternalMix(std::shared_ptr<InternalMixFeed> feed);
    void setPosition(qint64 ms);

signals:
    void sourceChanged(const QUrl& source);
    void playbackStateChanged(QMediaPlayer::PlaybackState state);
    void mediaStatusChanged(QMediaPlayer::MediaStatus status);
    void positionChanged(qint64 ms);
    void durationChanged(qint64 ms);
    void seekableChanged(bool seekable);
    void errorOccurred(QMediaPlayer::Error error, const QString& errorString);
    void errorChanged();
    void metaDataChanged();
    void volumeChanged(float volume);
    void deviceChanged();
    // Every decoded buffer as it is handed to the output, before the volume
    // is applied.
    void audioBufferReady(const QAudioBuffer& buffer);

private:
    void configureOutput();
    void load(qint64 startMs);
    void raiseError(QMediaPlayer::Error error, const QString& text);
    void failSource(QMediaPlayer::Error error, const QString& text);
    void startOutput();
    void haltOutput(qint64 positionMs);
    void stopPlayback(bool letQueuedAudioPlay);
    void rewindAfterEnd();
    bool isLoaded() const;

    void onOpened(quint64 sourceSerial, bool ok, QMediaPlayer::Error error, const QString& errorString,
                  qint64 durationMs, bool seekable, const QMediaMetaData& metaData);
    void onFailed(quint64 sourceSerial, QMediaPlayer::Error error, const QString& errorString);
    void takeOutputReports();
    void onEnded(quint64 serial);
    void onStalled(quint64 serial, bool stalled);
    void onOutputFailed(const QString& text);

    QMediaPlayer::Error m_error = QMediaPlayer::NoError;
    QString m_errorString;
    float m_volume = 1.0f;
    QAudioDevice m_device;
    QAudioFormat m_sinkFormat;
    QAudioFormat m_decodeFormat;

    // A source that failed while playing is reported once what was decoded
    // before the failure has been heard.
    QMediaPlayer::Error m_pendingError = QMediaPlayer::NoError;
    QString m_pendingErrorString;

    std::unique_ptr<DecoderThread> m_decoder;
    QThread* m_outputThread = nullptr;
    AudioOutputWorker* m_output = nullptr;
    std::shared_ptr<OutputReports> m_outputReports;
    QTimer* m_reportTimer = nullptr;
    std::vector<OutputReports::Report> m_reportsTaken;  // kept, so taking reports allocates nothing
};
