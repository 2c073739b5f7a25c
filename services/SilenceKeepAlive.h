#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <functional>

// Keeps an MP3 stream flowing while the engine delivers no audio (a STOP row,
// a pause, the gap between tracks). An Icecast server drops a source that
// sends nothing for a while, and a listener's player runs dry. Once no audio
// has come for idleMs, this hands out digital silence as signed 16-bit PCM,
// paced by the clock, until audio comes again.
class SilenceKeepAlive : public QObject
{
    Q_OBJECT

public:
    static constexpr int idleMs = 1000;
    static constexpr int tickMs = 200;
    // The most silence handed out at once when the event loop was held up;
    // the rest of such a hold-up is not made up for.
    static constexpr int mostCatchUpMs = 5000;

    explicit SilenceKeepAlive(QObject* parent = nullptr);

    // The format of the silence: that of the encoder it is fed to. Kept
    // across stops, so a new stream starts from the last one used.
    void setFormat(int sampleRate, int channels);
    int sampleRate() const { return m_sampleRate; }
    int channels() const { return m_channels; }

    // Starts watching for a gap, counting from now.
    void start();
    void stop();
    bool isActive() const { return m_timer.isActive(); }
    // Audio came: the next silence is due idleMs from now.
    void audioArrived();
    // Runs before silence is handed out: the owner takes whatever audio is
    // waiting for it (calling audioArrived), so that no silence goes in
    // front of audio that was only read late, by a thread held up.
    void setCatchUp(std::function<void()> catchUp) { m_catchUp = std::move(catchUp); }

signals:
    void silenceDue(const QByteArray& pcm);

private:
    void onTick();

    QTimer m_timer{this};  // a child, so it goes along to the owner's thread
    QElapsedTimer m_sinceAudio;
    qint64 m_silentFrames = 0;  // handed out since the gap began
    std::function<void()> m_catchUp;
    int m_sampleRate = 44100;
    int m_channels = 2;
};
