#pragma once

#include "GeneratorSettings.h"
#include "Track.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

// A track of a generator pool with the stored parameters a run judges it by,
// read once per run: parameters do not change while a run lasts.
struct PoolTrack
{
    Track track;
    QStringList tags;
    int rating = 0;
};

// Each library's playable tracks, in the library's search order, by the
// library name as the rotation gives it.
using GeneratorPools = QHash<QString, QList<PoolTrack>>;

// The random source of a run: a whole number drawn uniformly from 0 to
// bound - 1 (a value of bound or more is taken modulo bound). A run calls it
// from its worker thread, one call at a time.
using GeneratorRandom = std::function<quint64(quint64 bound)>;

// The local date and time by which pools are judged.
using GeneratorClock = std::function<QDateTime()>;

// The process-wide 64-bit generator, seeded by the system.
GeneratorRandom systemGeneratorRandom();
GeneratorClock systemGeneratorClock();

// What a run is asked to do, as the generator window gives it.
struct GenerationRequest
{
    QStringList rotation;  // library names, top entry first; duplicates keep their turns
    qint64 targetMs = 0;   // the length to fill
    int repeatCount = 10;  // the window's repeat count: the history keeps max(count, 200) picks
    GeneratorSettings settings;
};

// A request with its pools read: everything the slot filling needs, so it
// can run on any thread without touching the database.
struct GenerationPlan
{
    QStringList rotation;
    GeneratorPools pools;
    qint64 targetMs = 0;
    int repeatCount = 10;
    GeneratorSettings settings;
};
