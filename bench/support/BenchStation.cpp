/*
 * Brings a whole station up for a benchmark and takes it down again. start() checks the sound
 * output and the Icecast server, makes the tones, writes the settings and passwords, and only then
 * builds the window, starts playback and switches on streaming and recording. Each stage needs the
 * ones before it, so the first failure ends the start with false. The small readers at the end ask
 * the running services, and give zero or false while there is no window.
 */
#include "BenchStation.h"

#include "AudioEngine.h"
#include "AudioFixtures.h"
#include "BroadcastServer.h"
#include "BroadcastService.h"
#include "BroadcastSettings.h"
#include "CredentialStore.h"
#include "MainWindow.h"
#include "MainWindowTestAccess.h"
#include "RemoteApi.h"
#include "SoundServer.h"
#include "StreamArchive.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSettings>

#include <cstdio>
#include <functional>

namespace {

void note(const char* text)
{
    std::fprintf(stderr, "bench station: %s\n", text);
}

// Runs the event loop in passes of up to 50 ms, so this thread's timers and signals go on while it
// waits. The last call to done() counts a condition that came true just as the time ran out.
bool waitFor(const std::function<bool()>& done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return done();
}

}  // namespace

BenchStation::BenchStation() = default;

BenchStation::~BenchStation()
{
    // start() may have failed before the window was built, which leaves nothing to stop.
    if (m_access)
        m_access->engine()->stop();
    m_access.reset();
    // The log lambdas write to m_log, which is declared after m_window and would be destroyed
    // before it; dropping the window here keeps the list alive while the window shuts down.
    m_window.reset();
    CredentialStore::write(QString::fromLatin1(BroadcastSettings::passwordKey), QString());
    CredentialStore::write(RemoteApi::passwordKey, QString());
}

bool BenchStation::start(const QString& folder, int tracks, double trackSeconds, int maxListeners)
{
    const QAudioDevice nullOutput = SoundServer::nullOutput();
    if (nullOutput.isNull()) {
        note("no null output: run inside the sound server of scripts/bench.sh");
        return false;
    }
    if (!m_icecast.start()) {
        note("the Icecast server did not start");
        return false;
    }
    QStringList files;
    for (int i = 0; i < tracks; ++i) {
        const QString name = folder + QStringLiteral("/Bench Artist - Tone %1.wav").arg(i);
        // Neighbouring tracks differ in pitch: track 0 is 440 Hz, track 1 is 660 Hz, track 2 is
        // 440 Hz again.
        files << AudioFixtures::tone(name, i % 2 ? 660 : 440, trackSeconds, 0.5);
        if (files.last().isEmpty())
            return false;
    }

    QSettings settings;
    settings.setValue(QStringLiteral("audio/outputDevice"), nullOutput.description());
    settings.setValue(QStringLiteral("server/enabled"), true);
    settings.setValue(QStringLiteral("server/port"), freeLoopbackPort());
    settings.setValue(QStringLiteral("server/maxListeners"), maxListeners);
    m_apiPort = freeLoopbackPort();
    settings.setValue(QStringLiteral("api/enabled"), true);
    settings.setValue(QStringLiteral("api/port"), m_apiPort);
    settings.setValue(QStringLiteral("archive/folder"), folder + QStringLiteral("/archive"));
    settings.setValue(QStringLiteral("archive/internalMix"), true);
    settings.setValue(QStringLiteral("archive/splitMinutes"), 60);
    // Kept for this run even where no credential store takes it.
    CredentialStore::write(RemoteApi::passwordKey, QString::fromLatin1(apiPassword));
    BroadcastSettings broadcast;
    broadcast.host = QStringLiteral("127.0.0.1");
    broadcast.port = m_icecast.port();
    broadcast.mount = QString::fromLatin1(mount);
    broadcast.password = m_icecast.sourcePassword;
    broadcast.internalMix = true;
    if (!broadcast.save())
        return false;

    m_window = std::make_unique<MainWindow>();
    m_access = std::make_unique<MainWindowTestAccess>(*m_window);
    const auto keep = [this](const QString& line) { m_log << line; };
    QObject::connect(m_access->broadcast(), &BroadcastService::logMessage, keep);
    QObject::connect(m_access->server(), &BroadcastServer::logMessage, keep);
    QObject::connect(m_access->archive(), &StreamArchive::logMessage, keep);
    m_window->show();
    m_window->addPathsToPlaylist(files);
    m_access->engine()->playRow(0);
    if (!waitFor([this] { return m_access->engine()->isPlaying(); }, 10000)) {
        note("the playlist does not play");
        return false;
    }
    m_access->toggleBroadcast();
    m_access->archive()->start();
    // Both are waited for together, under one shared limit of 15 seconds.
    if (!waitFor([this] { return isStreaming() && isRecording(); }, 15000)) {
        note("streaming or recording did not start");
        return false;
    }
    return m_access->server()->isListening();
}

quint16 BenchStation::serverPort() const
{
    return m_access ? m_access->server()->port() : 0;
}

int BenchStation::serverListeners() const
{
    return m_access ? m_access->server()->listenerCount() : 0;
}

bool BenchStation::isStreaming() const
{
    return m_access && m_access->broadcast()->isStreaming();
}

bool BenchStation::isRecording() const
{
    return m_access && m_access->archive()->isRecording();
}
