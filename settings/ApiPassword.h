#pragma once

#include <QString>

class QRandomGenerator;

// Random passwords for the remote-control API, drawn uniformly from an
// alphabet without the look-alike characters I, O, l, 0 and 1, so a
// password can be read out over the phone and typed into a URL as it is.
namespace ApiPassword {

constexpr int generatedLength = 12;

// "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789" (57 characters).
const QString& alphabet();

// `length` characters, each drawn independently and uniformly from the
// alphabet (6 random bits, drawn again while they point past its end).
// Passwords are made with the system's cryptographic generator; tests pass
// a seeded one.
QString generate(QRandomGenerator& generator, int length = generatedLength);
QString generate();

}  // namespace ApiPassword
