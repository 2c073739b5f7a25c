#include "AirStream.h"

#include "AirDeck.h"
#include "AirMixer.h"
#include "AudioOutputWorker.h"
#include "AudioThreadPriority.h"

#include <QScopedValueRollback>
#include <QSemaphore>
#include <QThread>
#include <QTimer>

#include <memory>

namespace {

constexpr unsigned long airShutdownMs = 5000;
// How often the decks hear what the air did: often enough for positions
// and junctions to show at once, rarely enough to cost nothing.
constexpr int reportIntervalMs = 20;
// How often the sound system's client threads are looked at again (the
// multimedia layer may start new ones, for a new device).
constexpr int priorityCheckMs = 5000;

}  // namespace

AirStream::AirStream(QObject* parent)
    : QObject(parent), m_mixer(new AirMixer), m_reportTimer(new QTimer(this)), m_priorityTimer(new QTimer(this))
{
    static_assert(std::tuple_size_v<decltype(m_decks)> == AirMixer::laneCount);
    // The air thread lives as long as the program (see
    // AudioOutputWorker::airContext).
    m_mixer->moveToThread(AudioOutputWorker::airContext()->thread());
    // The stream opens once, on the device the decks are given right after
    // they are made: opening it on the default output first and then again
    // would have the sound server hold the second stream back. Decks that
    // are given no device play on the default output.
    QTimer::singleShot(0, this, [this] {
        if (!m_deviceSet)
            setDevice(QAudioDevice());
    });
    m_reportTimer->setInterval(reportIntervalMs);
    connect(m_reportTimer, &QTimer::timeout, this, &AirStream::deliverReports);
    m_reportTimer->start();
    m_priorityTimer->setInterval(priorityCheckMs);
    connect(m_priorityTimer, &QTimer::timeout, this, &AirStream::raiseSoundServerThreads);
    m_priorityTimer->start();
    raiseSoundServerThreads();
}

void AirStream::raiseSoundServerThreads()
{
    AudioThreadPriority::raiseSoundServerThreads();
}

AirStream::~AirStream()
{
    m_reportTimer->stop();
    m_priorityTimer->stop();
    // The mixer runs every command still waiting, closes its sink and
    // decoders and is deleted on its own thread, which goes on for the next
    // stream.
    auto done = std::make_shared<QSemaphore>();
    QMetaObject::invokeMethod(
        AudioOutputWorker::airContext(),
        [mixer = m_mixer, done] {
            mixer->shutdown();
            delete mixer;
            done->release();
        },
        Qt::QueuedConnection);
    if (!done->tryAcquire(1, int(airShutdownMs))) {
        // Something holds the air thread (it never waits on the sound
        // server, but a decoder's stop might): leave the mixer behind rather
        // than hang.
        qWarning("AirStream: the air thread does not answer; its mixer is left behind");
    }
}

void AirStream::send(std::function<void(AirMixer*)> command)
{
    m_mixer->post(std::move(command));
}

void AirStream::setDevice(const QAudioDevice& device)
{
    if (m_deviceSet && device == m_device)
        return;
    m_deviceSet = true;
    m_device = device;
    send([device](AirMixer* mixer) { mixer->setOutput(device); });
}

void AirStream::attach(int lane, AirDeck* deck)
{
    if (lane >= 0 && lane < int(m_decks.size()))
        m_decks[lane] = deck;
}

void AirStream::detach(int lane)
{
    if (lane >= 0 && lane < int(m_decks.size()))
        m_decks[lane] = nullptr;
}

// A deck's handler may give commands that catch up with the air again: the
// reports in hand are delivered first, in order, and nothing is taken
// meanwhile.
void AirStream::deliverReports()
{
    if (m_delivering)
        return;
    QScopedValueRollback delivering(m_delivering, true);
    if (const std::size_t lost = m_mixer->takeReports(m_reports))
        qWarning("AirStream: %zu reports of the air found no room while the window did not look; "
                 "the decks may show what has gone by",
                 lost);
    for (AirReport& report : m_reports) {
        if (report.kind == AirReport::Kind::Buffer) {
            report.buffer = m_mixer->laneAudio(report);
            if (!report.buffer.isValid())
                continue;  // the GUI thread was away longer than the tap holds
        }
        if (report.kind == AirReport::Kind::OutputBack)
            raiseSoundServerThreads();  // the client may have new threads now
        if (report.lane < 0) {
            for (AirDeck* deck : m_decks) {
                if (deck)
                    deck->handle(report);
            }
        } else if (report.lane < int(m_decks.size()) && m_decks[report.lane]) {
            m_decks[report.lane]->handle(report);
        }
    }
}
