#pragma once

#include <QAudioDevice>
#include <QObject>

#include <functional>

class AirMixer;
class QThread;

// The engine's one output stream, from the GUI thread: it starts the air
// thread with the mixer on it, hands the decks' commands over to it in the
// order they are given, and stops it all when it goes. The mixer's signals
// are connected by each deck (queued, so they arrive in the GUI thread in
// the order the mixer sent them).
class AirStream : public QObject
{
    Q_OBJECT

public:
    explicit AirStream(QObject* parent = nullptr);
    ~AirStream() override;

    // For connecting the mixer's signals; call nothing on it directly.
    AirMixer* mixer() const { return m_mixer; }

    // Runs `command` with the mixer on the air thread, after every command
    // sent before it.
    void send(std::function<void(AirMixer*)> command);

    // Both decks set the device; the mixer hears of each change once.
    void setDevice(const QAudioDevice& device);

private:
    QThread* m_thread;
    AirMixer* m_mixer;
    QAudioDevice m_device;
};
