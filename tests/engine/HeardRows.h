#pragma once

#include "AirWitness.h"
#include "AudioEngine.h"
#include "EnginePlayout.h"
#include "SoundServer.h"
#include "AudioFixtures.h"
#include "HeardAudio.h"
#include "TimedMonitor.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <utility>

// The rows of a playlist told apart by ear: each row is a tone of its own
// (a multiple of 100 Hz, whole cycles in a 10 ms window), and a recording
// of the null output's monitor is read back as the rows heard in order,
// with the silences between them.
namespace HeardRows {

constexpr int rate = TimedMonitor::rate;

using HeardAudio::toneLevel;

// Which row each stretch of the recording came from, by its tone.
struct Run
{
    QChar row;  // '-' for silence
    qint64 fromFrame = 0;
    qint64 frames = 0;
    int ms() const { return int(frames * 1000 / rate); }
};

// The tones are multiples of 100 Hz, whole cycles in a 10 ms window.
inline const QList<std::pair<QChar, double>> rowTones{{'A', 500}, {'B', 700}, {'C', 900}, {'D', 1100}, {'X', 1300},
                                               {'Y', 1500}, {'J', 1700}};

inline double toneOf(QChar row)
{
    for (const auto& [name, hz] : rowTones) {
        if (name == row)
            return hz;
    }
    return 0.0;
}

// The row whose tone the 10 ms from `fromFrame` on hold; '-' for none.
inline QChar rowAt(const QByteArray& pcm, qint64 fromFrame)
{
    QChar best = '-';
    double bestLevel = 0.03;
    for (const auto& [name, hz] : rowTones) {
        const double level = toneLevel(pcm, fromFrame, rate / 100, hz);
        if (level > bestLevel) {
            bestLevel = level;
            best = name;
        }
    }
    return best;
}

inline QList<Run> heardRuns(const QByteArray& pcm)
{
    const qint64 window = rate / 100;
    QList<Run> runs;
    for (qint64 at = 0; at + window <= pcm.size() / 4; at += window) {
        const QChar best = rowAt(pcm, at);
        if (!runs.isEmpty() && runs.last().row == best)
            runs.last().frames += window;
        else
            runs << Run{best, at, window};
    }
    // A window across a join or a fade's tail is no row of its own.
    runs.removeIf([](const Run& run) { return run.ms() < 40; });
    QList<Run> merged;
    for (const Run& run : runs) {
        if (!merged.isEmpty() && merged.last().row == run.row)
            merged.last().frames = run.fromFrame + run.frames - merged.last().fromFrame;
        else
            merged << run;
    }
    while (!merged.isEmpty() && merged.first().row == '-')
        merged.removeFirst();
    while (!merged.isEmpty() && merged.last().row == '-')
        merged.removeLast();
    return merged;
}


// The rows heard in order, for a playlist that plays no row twice in a
// row: the silences go, and a row that a busy sound server split with a
// dropout is heard once.
inline QList<Run> rowsHeard(QList<Run> runs)
{
    runs.removeIf([](const Run& run) { return run.row == '-'; });
    QList<Run> rows;
    for (const Run& run : std::as_const(runs)) {
        if (rows.isEmpty() || rows.last().row != run.row)
            rows << run;
    }
    return rows;
}


inline QString sequence(const QList<Run>& runs)
{
    QStringList rows;
    for (const Run& run : runs)
        rows << QString(run.row);
    return rows.join(QLatin1Char(' '));
}

inline QString described(const QList<Run>& runs)
{
    QStringList parts;
    for (const Run& run : runs)
        parts << QStringLiteral("%1:%2").arg(run.row).arg(run.ms());
    return parts.join(QLatin1Char(' '));
}

// What a list played from its first row to the engine's stop sounded like on
// the monitor, and the titles the engine announced meanwhile.
struct PlayedOut
{
    bool stopped = false;
    QByteArray pcm;
    QStringList announced;
    // Whose a silence in `pcm` is, the program's or the recorder's, for a
    // failure text (AirWitness).
    QString witnessed;
    // What the air went through from the start of the list on.
    AirWitness witness;
};

// Plays the list out; `guardMs` is a hang guard on the engine's stop.
inline PlayedOut playOut(Playout& playout, int guardMs)
{
    PlayedOut played;
    SoundServer::MonitorRecorder recorder(QStringLiteral("ov_null"), 0);
    if (!recorder.start())
        return played;
    const QMetaObject::Connection announcing =
        QObject::connect(&playout.engine, &AudioEngine::nowPlaying, &playout.engine,
                         [&played](const Track& track) { played.announced << track.title; });
    played.witness = AirWitness();
    playout.engine.playRow(0);
    played.stopped = QTest::qWaitFor([&playout] { return playout.log.contains(QStringLiteral("Stop")); }, guardMs);
    QTest::qWait(300);
    QObject::disconnect(announcing);
    played.pcm = recorder.stop();
    played.witnessed = played.witness.recordingVerdict(recorder.lostMs());
    return played;
}

// The tone files of a test, each made once by name, for every row of a
// table that plays it.
class ToneFiles
{
public:
    void setFolder(const QString& folder) { m_folder = folder; }
    QString operator()(const QString& name, QChar row, double seconds)
    {
        QString& path = m_made[name];
        if (path.isEmpty())
            path = AudioFixtures::tone(m_folder + QLatin1Char('/') + name, toneOf(row), seconds, 0.3);
        return path;
    }

private:
    QString m_folder;
    QHash<QString, QString> m_made;
};

}  // namespace HeardRows
