#pragma once

#include "AudioEngine.h"
#include "PlaylistModel.h"
#include "ScriptedDeck.h"

#include <QFile>
#include <QTest>

#include <array>
#include <memory>

// The engine on two scripted decks over a playlist of empty files named
// after their titles, for checking what the engine makes of stored settings
// and overrides: where the playing track mixes into the next one.
struct ScriptedStation
{
    ScriptedStation(const QString& folder, const QStringList& titles)
    {
        AudioEngine::Backend backend;
        backend.makeDeck = [this](QObject* parent) -> DeckPlayer* {
            const int number = decks[0] ? 1 : 0;
            decks[number] = new ScriptedDeck(number, nullptr, parent);
            return decks[number];
        };
        backend.audioOutputs = [] { return QList<QAudioDevice>{QAudioDevice()}; };
        engine = std::make_unique<AudioEngine>(backend);
        engine->setModel(&model);
        for (const QString& title : titles) {
            Track track;
            track.title = title;
            track.filePath = folder + QLatin1Char('/') + title + QStringLiteral(".mp3");
            track.durationMs = 180000;
            QFile file(track.filePath);
            if (file.open(QIODevice::WriteOnly))
                file.close();
            model.appendTrack(track);
        }
    }

    // Plays the first row, lets it fade in, gives it the duration and walks
    // its position up in 100 ms steps; the position at which the engine
    // moved on to the second row, or -1 when it never did.
    qint64 mixPosition(qint64 durationMs)
    {
        engine->playRow(0);
        ScriptedDeck* deck = decks[0];
        if (!QTest::qWaitFor([&] { return deck->volume() > 0.79f; }, 5000))
            return -2;
        deck->reportDuration(durationMs);
        for (qint64 at = durationMs - 20000; at <= durationMs; at += 100) {
            deck->reportPosition(at);
            if (engine->currentRow() == 1)
                return at;
        }
        return -1;
    }

    std::array<ScriptedDeck*, 2> decks{nullptr, nullptr};
    PlaylistModel model;
    std::unique_ptr<AudioEngine> engine;
};
