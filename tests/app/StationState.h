#pragma once

#include "AudioEngine.h"
#include "AudioFixtures.h"
#include "AudioInput.h"
#include "AutoIntroRules.h"
#include "EventScheduler.h"
#include "MainWindowTestAccess.h"
#include "PlaybackInfo.h"
#include "PlaylistModel.h"
#include "SilenceDetector.h"
#include "SoundServer.h"
#include "StreamArchive.h"
#include "WeatherService.h"
#include "WindowTestHelpers.h"

#include <QFileInfo>
#include <QDir>
#include <QLabel>
#include <QRegularExpression>
#include <QSettings>
#include <QSlider>
#include <QTabBar>
#include <QTest>
#include <QTimer>

#include <algorithm>

// The station as a command or an event leaves it, one text per aspect, so
// a table row names only the aspects it touches.
class StationState
{
public:
    explicit StationState(MainWindowTestAccess& access) : w(access) {}

    QString value(const QString& key) const
    {
        if (key == QLatin1String("state")) {
            PlaybackInfo info;
            w.fillPlaybackInfo(&info);
            return info.state;
        }
        if (key == QLatin1String("row"))
            return QString::number(w.engine()->currentRow());
        if (key == QLatin1String("rows"))
            return titles(w.activePlaylist());
        if (key == QLatin1String("viewed"))
            return titles(w.viewedPlaylist());
        if (key == QLatin1String("played"))
            return QString::number(w.activePlaylist()->playedRows().size());
        if (key == QLatin1String("volume"))
            return QString::number(w.masterVolume()->value());
        if (key == QLatin1String("fadeOut"))
            return QString::number(w.engine()->fadeOutMs());
        if (key == QLatin1String("shuffle"))
            return onOff(w.engine()->isShuffle());
        if (key == QLatin1String("voiceovers"))
            return onOff(w.engine()->isVoiceoverEnabled()) + QStringLiteral(" | stored ")
                   + QSettings().value(QStringLiteral("voiceovers/enabled"), QStringLiteral("-")).toString();
        if (key == QLatin1String("mic"))
            return input(w.micInput(), w.micOffTimer());
        if (key == QLatin1String("linein"))
            return input(w.lineInput(), w.lineOffTimer());
        if (key == QLatin1String("relay"))
            return onOff(w.lineInRelayActive());
        if (key == QLatin1String("scheduler"))
            return schedulerState();
        if (key == QLatin1String("silence"))
            return onOff(w.silenceDetector()->isEnabled()) + QStringLiteral(" | stored ")
                   + QSettings().value(QStringLiteral("silence/enabled"), QStringLiteral("-")).toString();
        if (key == QLatin1String("autointro"))
            return autoIntroState();
        if (key == QLatin1String("rendered"))
            return renderedState();
        if (key == QLatin1String("archive"))
            return archiveState();
        if (key == QLatin1String("weather"))
            return w.weather()->city();
        return QStringLiteral("no such aspect: ") + key;
    }

    // The station's settings: the null output at 80 %, no crossfades, a
    // fade-out of 1500 ms, an archive in `archiveFolder`, and three
    // auto-intro rules, all on.
    static void prepareSettings(const QString& archiveFolder = QString())
    {
        QSettings settings;
        settings.clear();
        settings.setValue(QStringLiteral("audio/outputDevice"), SoundServer::nullOutput().description());
        settings.setValue(QStringLiteral("audio/defaultVolume"), 80);
        settings.setValue(QStringLiteral("playback/crossfadeEnabled"), false);
        settings.setValue(QStringLiteral("playback/fadeOutMs"), 1500);
        // The archive records what the engine plays; the weather asks a port
        // on this machine where nothing answers.
        settings.setValue(QStringLiteral("archive/internalMix"), true);
        settings.setValue(QStringLiteral("archive/folder"), archiveFolder);
        settings.setValue(QStringLiteral("weather/geocodingServer"), QStringLiteral("https://127.0.0.1:9"));
        settings.setValue(QStringLiteral("weather/forecastServer"), QStringLiteral("https://127.0.0.1:9"));

        AutoIntroRules rules;
        rules.enabled = true;
        for (const QString& name : {"Morning", "Show", "Morning Show"}) {
            AutoIntroRule rule;
            rule.name = name;
            rules.rules << rule;
        }
        rules.save();
    }

    // The first three files as "a b c" in the playlist on air, and the
    // first again as "prep" in the playlist on view, which the operator is
    // preparing.
    static void prepare(MainWindowTestAccess& w, const QStringList& files)
    {
        for (int i = 0; i < 3; ++i)
            w.activePlaylist()->appendTrack(
                WindowTestHelpers::fileTrack(files.at(i), QStringLiteral("Tone"), QString(QChar('a' + i))));
        w.playlistTabs()->setCurrentIndex(1);
        QCOMPARE_NE(w.viewedPlaylist(), w.activePlaylist());
        w.viewedPlaylist()->appendTrack(WindowTestHelpers::fileTrack(files.at(0), QStringLiteral("Tone"),
                                                                    QStringLiteral("prep")));
    }

    // Runs the lines through the executor; a row a line starts is heard
    // before the next line acts.
    static void runFirst(MainWindow& window, MainWindowTestAccess& w, const QStringList& lines)
    {
        for (const QString& line : lines) {
            window.executeCommand(line);
            // A hang guard: a row is under way within three seconds on two
            // busy cores.
            if (w.engine()->isPlaying())
                QTRY_VERIFY_WITH_TIMEOUT(w.engine()->position() > 0, 30000);
        }
    }

    // The log lines written after the log held `linesBefore`, oldest first.
    static QStringList loggedSince(const MainWindowTestAccess& w, qsizetype linesBefore)
    {
        QStringList written = w.logTexts().mid(0, w.logTexts().size() - linesBefore);
        std::reverse(written.begin(), written.end());
        return written;
    }

    // "key=value" for each key of `expected`, in its order.
    QStringList of(const QStringList& expected) const
    {
        QStringList values;
        for (const QString& entry : expected) {
            const QString key = entry.section(QLatin1Char('='), 0, 0);
            values << key + QLatin1Char('=') + value(key);
        }
        return values;
    }

private:
    static QString onOff(bool on) { return on ? QStringLiteral("on") : QStringLiteral("off"); }

    // Each row by its title; a command row as "[stop]", a stream as
    // "~" and its title.
    static QString titles(const PlaylistModel* playlist)
    {
        QStringList names;
        for (const Track& track : playlist->tracks()) {
            if (track.isCommand)
                names << QLatin1Char('[') + track.command + QLatin1Char(']');
            else
                names << (track.isStream ? QStringLiteral("~") : QString()) + track.title;
        }
        return names.join(QLatin1Char(' '));
    }

    // "on", "off", or "on, off in 30000 ms" while its auto-off timer runs.
    static QString input(const AudioInput* input, const QTimer* offTimer)
    {
        QString text = onOff(input->isActive());
        if (offTimer->isActive())
            text += QStringLiteral(", off in %1 ms").arg(offTimer->interval());
        return text;
    }

    QString schedulerState() const
    {
        QString text = onOff(w.scheduler()->enabled()) + QStringLiteral(" | ") + w.schedulerLabel()->text();
        if (w.schedulerResumeTimer()->isActive())
            text += QStringLiteral(" | resume in %1 ms").arg(w.schedulerResumeTimer()->interval());
        return text;
    }

    // The master switch, then each rule's name and switch.
    QString autoIntroState() const
    {
        AutoIntroRules stored;
        stored.load();
        QStringList rules;
        for (const AutoIntroRule& rule : stored.rules)
            rules << rule.name + QLatin1Char(':') + onOff(rule.enabled);
        return onOff(stored.enabled) + QStringLiteral(" | ") + rules.join(QLatin1Char(','));
    }

    // "off", or "recording" and the file's name; then what the recorder was
    // last told: its split interval and its time limit.
    QString archiveState() const
    {
        const StreamArchive* archive = w.archive();
        // The file's folder and name, its time of day left out.
        const QFileInfo file(archive->currentFile());
        const QString name = file.dir().dirName() + QLatin1Char('/')
                             + file.fileName().replace(
                                 QRegularExpression(QStringLiteral("\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d")),
                                 QStringLiteral("<time>"));
        const QString recording = archive->isRecording() ? QStringLiteral("recording ") + name : QStringLiteral("off");
        return recording + QStringLiteral(" | split %1 | stop after %2")
                               .arg(archive->config().splitMinutes)
                               .arg(archive->config().stopAfterMs);
    }

    // The length of the rendered file in whole seconds, "none" without one.
    QString renderedState() const
    {
        if (!QFileInfo::exists(renderFile))
            return QStringLiteral("none");
        const double seconds = AudioFixtures::probe(renderFile).value(QStringLiteral("duration")).toDouble();
        return QStringLiteral("%1 s").arg(qRound(seconds));
    }

    MainWindowTestAccess& w;

public:
    QString renderFile;  // where "renderplaylist" lines of the table write
};

// Whether `lines` holds `wanted` in this order, other lines allowed between.
inline bool holdsInOrder(const QStringList& lines, const QStringList& wanted)
{
    qsizetype at = 0;
    for (const QString& line : lines) {
        if (at < wanted.size() && line == wanted.at(at))
            ++at;
    }
    return at == wanted.size();
}

