#pragma once

#include "AudioEngine.h"
#include "PlaylistModel.h"
#include "ScriptedDeck.h"

#include <QFile>
#include <QSettings>
#include <QVariantMap>

#include <array>
#include <memory>

// The engine on scripted players, attached to a playlist of empty files
// named after their titles ("STOP", "PAUSE" and "JINGLE" make command rows).
// Every player notes what the engine asks of it in one journal, with the
// engine's log lines, current rows and now-playing announcements.
struct Station
{
    explicit Station(const QString& folder, QList<QAudioDevice> outputs = {QAudioDevice()}) : folder(folder)
    {
        AudioEngine::Backend backend;
        backend.makePlayer = [this](AudioEngine::PlayerRole role, QObject* parent) -> DeckPlayer* {
            switch (role) {
            case AudioEngine::PlayerRole::Relay: {
                // A stream answers when the test says so.
                auto* player = new ScriptedDeck(QStringLiteral("relay"), &journal, parent);
                player->loadsByItself = false;
                relays << player;
                return player;
            }
            case AudioEngine::PlayerRole::Voiceover:
                ++voiceoverPlayersMade;
                voiceover = new ScriptedDeck(QStringLiteral("voiceover"), &journal, parent);
                return voiceover;
            case AudioEngine::PlayerRole::Deck:
                break;
            }
            const int number = decks[0] ? 1 : 0;
            decks[number] = new ScriptedDeck(number, &journal, parent);
            return decks[number];
        };
        backend.audioOutputs = [outputs] { return outputs; };
        engine = std::make_unique<AudioEngine>(backend);
        engine->setModel(&model);
        QObject::connect(engine.get(), &AudioEngine::logMessage, [this](const QString& text) {
            journal << QStringLiteral("log ") + text;
            log << text;
        });
        QObject::connect(engine.get(), &AudioEngine::currentRowChanged,
                         [this](int row) { journal << QStringLiteral("currentRowChanged %1").arg(row); });
        QObject::connect(engine.get(), &AudioEngine::nowPlaying,
                         [this](const Track& track) { journal << QStringLiteral("nowPlaying ") + track.displayText(); });
    }

    void addRows(const QStringList& titles)
    {
        for (const QString& title : titles) {
            Track track;
            if (title == QLatin1String("STOP") || title == QLatin1String("PAUSE") || title == QLatin1String("JINGLE")) {
                track.isCommand = true;
                track.command = title.toLower();
            } else {
                track.title = title;
                track.filePath = pathOf(title);
                track.durationMs = 180000;
                QFile file(track.filePath);
                if (!title.startsWith(QLatin1String("missing")) && file.open(QIODevice::WriteOnly))
                    file.close();
            }
            model.appendTrack(track);
        }
    }

    void addStream(const QString& title, const QString& url)
    {
        Track track;
        track.isStream = true;
        track.title = title;
        track.filePath = url;
        model.appendTrack(track);
    }

    // The decks take cues, as the real ones do.
    // The decks take cues, chains of up to `chainDepth` of them.
    void acceptCues(int chainDepth = 1)
    {
        for (ScriptedDeck* deck : decks) {
            deck->acceptsCues = true;
            deck->chainDepth = chainDepth;
        }
    }

    QString pathOf(const QString& title) const { return folder + QLatin1Char('/') + title + QStringLiteral(".mp3"); }

    // The deck whose source is that title's file.
    ScriptedDeck* deckOf(const QString& title) const
    {
        for (ScriptedDeck* deck : decks) {
            if (deck->source().fileName() == title + QStringLiteral(".mp3"))
                return deck;
        }
        return nullptr;
    }

    // The player of the relay now running (each start makes a new one).
    ScriptedDeck* relay() const { return relays.isEmpty() ? nullptr : relays.last(); }

    int row() const { return engine->currentRow(); }
    QString rowTitle() const { return engine->currentTrack().title; }

    QString folder;
    QStringList journal;
    QStringList log;
    std::array<ScriptedDeck*, 2> decks{nullptr, nullptr};
    QList<ScriptedDeck*> relays;
    ScriptedDeck* voiceover = nullptr;
    int voiceoverPlayersMade = 0;
    PlaylistModel model;
    std::unique_ptr<AudioEngine> engine;
};

inline void setSettings(const QVariantMap& values)
{
    QSettings settings;
    for (auto it = values.begin(); it != values.end(); ++it)
        settings.setValue(it.key(), it.value());
}

// Short fades keep the tests quick: 2 ticks in, 3 ticks out.
inline const QVariantMap crossfading{{QStringLiteral("playback/crossfadeEnabled"), true},
                                     {QStringLiteral("playback/fadeInMs"), 80},
                                     {QStringLiteral("playback/fadeOutMs"), 120},
                                     {QStringLiteral("playback/mixPointMs"), 2500},
                                     {QStringLiteral("playback/minCrossfadeMs"), 45000}};

// How long a test waits for a fade to end: a hang guard, ten times the
// longest fade the tests run (4 s), since a busy machine ticks fades late.
inline constexpr int fadeWaitMs = 40000;
