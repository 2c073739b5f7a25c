#pragma once

#include <QAudioDevice>
#include <QObject>

#include "AirReport.h"

#include <array>
#include <functional>
#include <vector>

class AirDeck;
class AirMixer;
class QThread;
class QTimer;

// The engine's one output stream, from the GUI thread: it puts the mixer on
// the air thread (which lives as long as the program: see
// AudioOutputWorker::airContext), hands the decks' commands
// over to it in the order they are given, brings the mixer's reports back
// to the decks in the order they were made, and closes the mixer when it
// goes.
//
// The reports are fetched by a timer of the GUI thread rather than sent as
// events: the air thread must never wait on the GUI thread, and a busy GUI
// thread only makes the decks hear later, never the air go silent (what
// the air has finished with is freed by the mixer's releaser, not here).
// The sound system's client threads are raised from here (a look through
// the process's threads that has no place on the air thread).
class AirStream : public QObject
{
    Q_OBJECT

public:
    explicit AirStream(QObject* parent = nullptr);
    ~AirStream() override;

    // Runs `command` with the mixer on the air thread, after every command
    // sent before it.
    void send(std::function<void(AirMixer*)> command);

    // Both decks set the device; the mixer hears of each change once.
    void setDevice(const QAudioDevice& device);

    // The deck of a lane receives the lane's reports.
    void attach(int lane, AirDeck* deck);
    void detach(int lane);

    // Hands over the reports made so far (the timer does it by itself, and
    // a deck before a command, see DeckPlayer::catchUp).
    void deliverReports();

private:
    void raiseSoundServerThreads();

    AirMixer* m_mixer;
    QTimer* m_reportTimer;
    QTimer* m_priorityTimer;
    QAudioDevice m_device;
    bool m_deviceSet = false;  // the mixer has opened its output
    std::array<AirDeck*, 3> m_decks{nullptr, nullptr, nullptr};  // a deck for each of the mixer's lanes
    std::vector<AirReport> m_reports;  // kept, so taking reports allocates nothing
    bool m_delivering = false;
};
