#pragma once

#include <QString>

// What a single player (a cart, a voiceover, the relay) sounds like on the
// null output's monitor, for the engine benchmark. Each returns its figure,
// or a negative value when the measurement could not be made. Files go to
// `folder`.
namespace PlayerFigures {

// A source played on the same player as soon as the one before has ended
// (as the engine does it, on the end's signal): the silence heard between
// the two, worst of three, at the server's own latency.
double nextSourceGapMs(const QString& folder);

}  // namespace PlayerFigures
