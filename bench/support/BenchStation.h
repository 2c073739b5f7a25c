#pragma once

#include "IcecastServer.h"

#include <QString>
#include <QStringList>

#include <memory>

class MainWindow;
struct MainWindowTestAccess;

// The station as it runs on air, for the benchmarks: the main window
// (offscreen) playing a playlist of tones on the null output, streaming to a
// private Icecast server, with the built-in server listening, the archive
// recording and the remote API answering, each switched on as the operator
// would. It works in its own folder and settings; run it inside the sound
// server and Secret Service of scripts/bench.sh.
class BenchStation
{
public:
    static constexpr const char* apiPassword = "bench status";
    static constexpr const char* mount = "/bench";

    BenchStation();
    ~BenchStation();

    // Sets everything up and starts playing `tracks` tones of
    // `trackSeconds` each, end to end; false (with a note on standard
    // error) when a part did not come up.
    bool start(const QString& folder, int tracks, double trackSeconds, int maxListeners);

    MainWindow& window() { return *m_window; }
    quint16 serverPort() const;
    quint16 apiPort() const { return m_apiPort; }
    quint16 icecastPort() const { return m_icecast.port(); }
    int serverListeners() const;
    bool isStreaming() const;
    bool isRecording() const;
    QStringList serviceLog() const { return m_log; }

private:
    IcecastServer m_icecast;
    std::unique_ptr<MainWindow> m_window;
    std::unique_ptr<MainWindowTestAccess> m_access;
    quint16 m_apiPort = 0;
    QStringList m_log;
};
