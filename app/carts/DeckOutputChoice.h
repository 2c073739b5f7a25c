#pragma once

#include "CaptureDeviceChoice.h"

#include <QAudioDevice>
#include <QSettings>

// The output the decks play on ("audio/outputDevice", by description), or
// the system default when that device is not there. Carts and the AUX deck
// follow it so that on a station with a separate on-air card they are heard
// where the music is. Read each time something starts to play, so a changed
// setting counts from the next cart on.
inline QAudioDevice deckOutputDevice()
{
    return CaptureDeviceChoice::outputDevice(QSettings().value(QStringLiteral("audio/outputDevice")).toString());
}
