// The command executor: what each word of the command language does to the
// engine, the playlists, the live inputs and the services.
//
// Commands arrive from remote requests, scheduled events, the relay dialog
// and a hot key, mostly with nobody watching the window. Everything a
// command has to say goes to the log; nothing here opens a box, and a
// command never loads into or clears the playlist the operator is preparing
// unless that playlist is also the one on air.

#include "MainWindow.h"

#include "ArchiveSettings.h"
#include "AudioEngine.h"
#include "AudioInput.h"
#include "AutoIntroRules.h"
#include "BroadcastService.h"
#include "EventScheduler.h"
#include "NulInPath.h"
#include "ParsedCommand.h"
#include "PlaylistModel.h"
#include "RenderTarget.h"
#include "SilenceDetector.h"
#include "StreamArchive.h"
#include "UrlMask.h"
#include "Voiceovers.h"
#include "WeatherService.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QSettings>
#include <QSlider>
#include <QTimer>
#include <QVariantAnimation>

#include <algorithm>
#include <climits>
#include <utility>

namespace {

// FILE, FOLDER, PATH, TITLE, CITY and SOURCE: every argument, joined with
// single blanks.
QString freeText(const ParsedCommand& command)
{
    return command.args.join(QLatin1Char(' ')).trimmed();
}

bool isWord(const QString& argument, const char* word)
{
    return argument.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
}

}  // namespace

MainWindow::ProgramStarter MainWindow::systemProgramStarter()
{
    return [](const QString& program, const QStringList& arguments) {
        return QProcess::startDetached(program, arguments);
    };
}

void MainWindow::executeCommand(const QString& text)
{
    // A command that runs while a remote one waits (an event served from a
    // long render's event loop) is the station's own.
    const bool outer = std::exchange(commandFromRemote, false);
    runCommandLine(text);
    commandFromRemote = outer;
}

void MainWindow::executeRemoteCommand(const QString& text)
{
    const bool outer = std::exchange(commandFromRemote, true);
    runCommandLine(text);
    commandFromRemote = outer;
}

void MainWindow::runCommandLine(const QString& text)
{
    // Many commands take a path, and no word of the language holds a NUL:
    // a line that does is refused whole, whichever word holds it.
    if (NulInPath::holds(text)) {
        appendLog(QStringLiteral("Command refused (it holds a NUL character): ")
                  + NulInPath::shown(UrlMask::maskedWords(text)));
        return;
    }
    const ParsedCommand command = ParsedCommand::parse(text);
    if (!command.known) {
        appendLog(QStringLiteral("Scheduler command not recognised: ") + text);
        return;
    }
    appendLog(QStringLiteral("Command: ") + command.maskedLine());
    const CommandHandler handler = commandHandlers().value(command.name);
    if (!handler)
        return;
    ++commandDepth;
    handler(*this, command);
    --commandDepth;
}

const QHash<QString, MainWindow::CommandHandler>& MainWindow::commandHandlers()
{
    static const QHash<QString, CommandHandler> handlers{
        // Playback.
        {QStringLiteral("stop"), [](MainWindow& w, const ParsedCommand&) { w.engine->stop(); }},
        {QStringLiteral("play"), &MainWindow::commandPlay},
        {QStringLiteral("pause"), [](MainWindow& w, const ParsedCommand&) { w.engine->pause(); }},
        {QStringLiteral("next"), &MainWindow::commandNext},
        {QStringLiteral("previous"), [](MainWindow& w, const ParsedCommand&) { w.engine->previous(); }},
        {QStringLiteral("fadeout"), &MainWindow::commandFadeOut},
        {QStringLiteral("volume"), &MainWindow::commandVolume},
        {QStringLiteral("shuffle"), &MainWindow::commandShuffle},
        {QStringLiteral("enablevo"), [](MainWindow& w, const ParsedCommand&) { w.commandVoiceovers(true); }},
        {QStringLiteral("disablevo"), [](MainWindow& w, const ParsedCommand&) { w.commandVoiceovers(false); }},
        // Playlists and the library.
        {QStringLiteral("clear"),
         [](MainWindow& w, const ParsedCommand&) {
             if (w.activePlaylist)
                 w.activePlaylist->clear();
         }},
        {QStringLiteral("clearplaylist"), &MainWindow::commandClearPlaylist},
        {QStringLiteral("resetplayedstate"), [](MainWindow& w, const ParsedCommand&) { w.commandResetPlayedState(); }},
        {QStringLiteral("load"), &MainWindow::commandLoad},
        {QStringLiteral("getrandomplaylist"), &MainWindow::commandRandomPlaylist},
        {QStringLiteral("renderplaylist"), &MainWindow::commandRenderPlaylist},
        {QStringLiteral("makelibrary"), [](MainWindow& w, const ParsedCommand& c) { w.makeLibrary(freeText(c)); }},
        // Live inputs and the relay.
        {QStringLiteral("mic"),
         [](MainWindow& w, const ParsedCommand& c) { w.commandLiveInput(c, w.micInput, w.micOffTimer); }},
        {QStringLiteral("linein"),
         [](MainWindow& w, const ParsedCommand& c) { w.commandLiveInput(c, w.lineInput, w.lineOffTimer); }},
        {QStringLiteral("relaystart"), [](MainWindow& w, const ParsedCommand& c) { w.relayStart(freeText(c)); }},
        {QStringLiteral("relaystop"), [](MainWindow& w, const ParsedCommand&) { w.relayStop(); }},
        // Services.
        {QStringLiteral("silencedetector"), &MainWindow::commandSilenceDetector},
        {QStringLiteral("scheduler"), &MainWindow::commandScheduler},
        {QStringLiteral("connect"), [](MainWindow& w, const ParsedCommand& c) { w.commandConnect(c, true); }},
        {QStringLiteral("disconnect"), [](MainWindow& w, const ParsedCommand& c) { w.commandConnect(c, false); }},
        {QStringLiteral("setcasttitle"), &MainWindow::commandSetCastTitle},
        {QStringLiteral("streamarchive"), &MainWindow::commandStreamArchive},
        {QStringLiteral("autointro"), &MainWindow::commandAutoIntro},
        {QStringLiteral("weather"), &MainWindow::commandWeather},
        // The computer.
        {QStringLiteral("reboot"), [](MainWindow& w, const ParsedCommand&) { w.commandShutdown(true); }},
        {QStringLiteral("poweroff"), [](MainWindow& w, const ParsedCommand&) { w.commandShutdown(false); }},
        {QStringLiteral("run"), &MainWindow::commandRun},
    };
    return handlers;
}

// ----------------------------------------------------------------- playback

// 'play N' counts rows from 1; anything else resumes or starts playback.
void MainWindow::commandPlay(const ParsedCommand& command)
{
    const int row = command.intArg(0, 0);
    if (row >= 1 && activePlaylist && row <= activePlaylist->rowCount())
        engine->playRow(row - 1);
    else
        engine->play();
}

void MainWindow::commandNext(const ParsedCommand& command)
{
    const int fadeMs = command.intArg(0, 0);
    if (fadeMs > 0)
        engine->setFadeOutMs(fadeMs);
    engine->next();
}

// The playing track fades away over MS and playback then stops; the fade
// length stays the engine's fade-out until its settings are read again.
void MainWindow::commandFadeOut(const ParsedCommand& command)
{
    const int fadeMs = std::max(command.intArg(0, 2000), 0);
    engine->setFadeOutMs(fadeMs);
    engine->fadeOutAndStop(fadeMs);
}

void MainWindow::commandVolume(const ParsedCommand& command)
{
    const VolumeArgs volume = command.volumeArgs();
    fadeMasterVolume(volume.level, volume.fadeMs);
}

void MainWindow::fadeMasterVolume(int level, int ms)
{
    if (volumeFade)
        volumeFade->stop();
    if (ms <= 0 || !masterVolume) {
        engine->setVolume(level);
        if (masterVolume)
            masterVolume->setValue(level);
        return;
    }
    if (!volumeFade) {
        volumeFade = new QVariantAnimation(this);
        connect(volumeFade, &QVariantAnimation::valueChanged, masterVolume,
                [this](const QVariant& value) { masterVolume->setValue(value.toInt()); });
        // The operator taking the slider ends the fade.
        connect(masterVolume, &QSlider::sliderPressed, volumeFade, &QVariantAnimation::stop);
    }
    volumeFade->setStartValue(masterVolume->value());
    volumeFade->setEndValue(level);
    volumeFade->setDuration(ms);
    volumeFade->start();
}

void MainWindow::commandShuffle(const ParsedCommand& command)
{
    const QString word = command.arg(0).toLower();
    if (word == QLatin1String("off"))
        engine->setShuffle(false);
    else if (word == QLatin1String("on"))
        engine->setShuffle(true);
    else if (activePlaylist)
        activePlaylist->shuffle();
}

void MainWindow::commandVoiceovers(bool on)
{
    Voiceovers::setEnabled(on);
    engine->setVoiceoverEnabled(on);
    appendLog(on ? QStringLiteral("Voiceovers enabled") : QStringLiteral("Voiceovers disabled"));
    // The voiceover mark of each row is painted by the switch.
    if (viewedPlaylist)
        viewedPlaylist->refreshAll();
}

// ------------------------------------------------------ playlists, library

void MainWindow::commandClearPlaylist(const ParsedCommand& command)
{
    if (!activePlaylist)
        return;
    const QString word = command.arg(0).toLower();
    if (word == QLatin1String("up"))
        activePlaylist->removeRowsAbove(-1);
    else if (word == QLatin1String("down"))
        activePlaylist->removeRowsBelow(-1);
    else
        activePlaylist->clear();
}

void MainWindow::commandResetPlayedState()
{
    if (activePlaylist)
        activePlaylist->clearPlayed();
    appendLog(QStringLiteral("Played-track status reset"));
}

void MainWindow::commandLoad(const ParsedCommand& command)
{
    const QString file = freeText(command);
    if (file.isEmpty()) {
        appendLog(QStringLiteral("load: no file specified"));
        return;
    }
    // A remote request may name any file the program can read: only a
    // playlist file is loaded for it, so no other file's lines go on show.
    loadPlaylistFileInto(activePlaylist, file, commandFromRemote);
}

void MainWindow::commandRandomPlaylist(const ParsedCommand& command)
{
    const QString path = freeText(command);
    const QDir folder(path);
    if (path.isEmpty() || !folder.exists()) {
        appendLog(QStringLiteral("getrandomplaylist: folder not found: ") + path);
        return;
    }
    const QStringList names =
        folder.entryList({QStringLiteral("*.m3u"), QStringLiteral("*.m3u8"), QStringLiteral("*.pls")}, QDir::Files,
                         QDir::Unsorted);
    if (names.isEmpty()) {
        appendLog(QStringLiteral("getrandomplaylist: no playlists in ") + path);
        return;
    }
    const QString chosen = names.at(int(QRandomGenerator::global()->bounded(qint64(names.size()))));
    appendLog(QStringLiteral("getrandomplaylist: chose ") + chosen);
    loadPlaylistFileInto(activePlaylist, folder.absoluteFilePath(chosen));
}

void MainWindow::commandRenderPlaylist(const ParsedCommand& command)
{
    const QString file = freeText(command);
    if (file.isEmpty()) {
        appendLog(QStringLiteral("renderplaylist: no output file"));
        return;
    }
    renderPlaylistCommand(file);
}

// ------------------------------------------------------- inputs and relay

// 'mic 30' and 'mic on 30' put the microphone on air for 30 s, 'mic on'
// with no time, 'mic off' takes it off; "linein" likewise.
void MainWindow::commandLiveInput(const ParsedCommand& command, AudioInput* input, QTimer* offTimer)
{
    if (isWord(command.arg(0), "off")) {
        if (offTimer)
            offTimer->stop();
        // Switching off the line input that a relay holds ends the relay, as
        // the LINE button does: the playlist it paused comes back on air.
        if (input && input == lineInput && lineInRelayActive)
            endLineInRelay();
        else if (input)
            input->stop();
        return;
    }
    const QString secondsText = isWord(command.arg(0), "on") ? command.arg(1) : command.arg(0);
    bool isNumber = false;
    const int seconds = secondsText.toInt(&isNumber, 10);
    if (input)
        input->start();
    startAutoOff(offTimer, isNumber ? seconds : 0);
}

void MainWindow::startAutoOff(QTimer* offTimer, qint64 seconds)
{
    if (offTimer && seconds > 0)
        offTimer->start(timerIntervalFor(seconds));
}

int MainWindow::timerIntervalFor(qint64 seconds)
{
    return int(std::clamp<qint64>(seconds * 1000, 0, INT_MAX));
}

// ----------------------------------------------------------------- services

void MainWindow::commandSilenceDetector(const ParsedCommand& command)
{
    const bool on = !isWord(command.arg(0), "off");
    QSettings().setValue(QStringLiteral("silence/enabled"), on);
    if (silenceDetector)
        silenceDetector->setEnabled(on);
    appendLog(on ? QStringLiteral("Silence detector enabled") : QStringLiteral("Silence detector disabled"));
    updateSilenceLabel();
}

// There is one resume at most: every "scheduler" command calls off the one
// pending, and 'scheduler off SECONDS' starts it again.
void MainWindow::commandScheduler(const ParsedCommand& command)
{
    const bool on = !isWord(command.arg(0), "off");
    if (schedulerResumeTimer)
        schedulerResumeTimer->stop();
    if (scheduler)
        scheduler->setEnabled(on);
    showSchedulerState();
    const int seconds = command.intArg(1, 0);
    if (!on && seconds > 0 && schedulerResumeTimer)
        schedulerResumeTimer->start(timerIntervalFor(seconds));
}

// The station has one broadcast server, number 1: 'connect', 'connect 1'
// and 'connect 1,2' mean it; a list without it leaves it alone.
void MainWindow::commandConnect(const ParsedCommand& command, bool connecting)
{
    QString servers = command.args.join(QString());
    servers.removeIf([](QChar c) { return c.isSpace(); });
    if (!servers.isEmpty() && !servers.split(QLatin1Char(',')).contains(QStringLiteral("1"))) {
        if (connecting)
            appendLog(QStringLiteral("connect: only one broadcast server is configured (1)"));
        return;
    }
    if (!broadcast)
        return;
    if (connecting) {
        if (!broadcast->isStreaming())
            toggleBroadcast();
    } else if (broadcast->isStreaming() || broadcast->isConnecting()) {
        broadcast->stop();
    }
}

void MainWindow::commandSetCastTitle(const ParsedCommand& command)
{
    const QString title = freeText(command);
    if (!title.isEmpty() && broadcast)
        broadcast->updateMetadata(title);
}

// 'streamarchive' records with the stored settings and no end;
// 'streamarchive [SECONDS] FILE' records one file, for that long when given.
void MainWindow::commandStreamArchive(const ParsedCommand& command)
{
    if (!archive)
        return;
    const StreamArchiveRequest request = command.streamArchiveArgs();
    if (request.mode == StreamArchiveRequest::Stop) {
        archive->stop();
        return;
    }
    const bool intoFile = request.mode == StreamArchiveRequest::StartToFile && !request.file.isEmpty();
    const QString file = intoFile ? QFileInfo(request.file).absoluteFilePath() : QString();
    // The name comes from a remote request or an event as much as from the
    // operator: it is held to the rule of a render's MP3 file.
    if (const QString refused = intoFile ? RenderTarget::mp3Problem(file) : QString(); !refused.isEmpty()) {
        appendLog(QStringLiteral("Stream Archive: refused %1: %2").arg(file, refused));
        return;
    }
    ArchiveSettings settings = ArchiveSettings::load();
    if (intoFile)
        settings.recordInto(file);
    settings.stopAfterMs = qint64(request.seconds) * 1000;
    archive->setConfig(settings);
    archive->start();
}

// 'autointro enable|disable' is the master switch; with rule names after
// the word, only those rules are switched.
void MainWindow::commandAutoIntro(const ParsedCommand& command)
{
    if (!autoIntro)
        return;
    const bool on = !isWord(command.arg(0), "disable");
    const QString state = on ? QStringLiteral("enabled") : QStringLiteral("disabled");
    if (command.args.size() < 2) {
        autoIntro->enabled = on;
        autoIntro->save();
        appendLog(QStringLiteral("Auto Intro: ") + state);
        return;
    }
    QStringList names;
    for (const QString& argument : command.args.mid(1))
        names << QString(argument).remove(QLatin1Char(',')).trimmed().toLower();
    const int switched = autoIntro->setEnabledByName(names, on);
    autoIntro->save();
    if (switched == 0)
        appendLog(QStringLiteral("autointro: no rule named ") + names.join(QStringLiteral(", ")));
    else
        appendLog(QStringLiteral("Auto Intro: %1 rule(s) %2").arg(switched).arg(state));
}

void MainWindow::commandWeather(const ParsedCommand& command)
{
    if (!weather)
        return;
    const QString city = freeText(command);
    if (city.isEmpty()) {
        weather->refresh();
        return;
    }
    weather->setCity(city);
    appendLog(QStringLiteral("Weather: updating for ") + city);
}

// ------------------------------------------------------------ the computer

void MainWindow::commandShutdown(bool reboot)
{
    appendLog(reboot ? QStringLiteral("System: reboot requested") : QStringLiteral("System: power off requested"));
    const QStringList arguments{reboot ? QStringLiteral("-r") : QStringLiteral("-P"), QStringLiteral("now")};
    if (!startProgram(QStringLiteral("shutdown"), arguments))
        appendLog(QStringLiteral("System: could not start shutdown ") + arguments.join(QLatin1Char(' ')));
}

// 'run PROGRAM ARG ...': the program with each argument as it is, never
// through a shell.
void MainWindow::commandRun(const ParsedCommand& command)
{
    if (command.args.isEmpty())
        return;
    const QString program = command.args.first();
    if (!startProgram(program, command.args.mid(1)))
        appendLog(QStringLiteral("run: could not start ") + program);
}
