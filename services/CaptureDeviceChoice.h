#pragma once

#include <QAudioDevice>
#include <QAudioFormat>
#include <QString>

// How the streaming services pick and open a sound-card input.
namespace CaptureDeviceChoice {

// The first audio input whose description equals `description` exactly (letter
// case counts); the system's default input when none does or when it is
// empty. A null device when the system has no input at all.
QAudioDevice device(const QString& description);

// Signed 16-bit samples at this rate and channel count when the device takes
// them, otherwise the device's preferred format.
QAudioFormat format(const QAudioDevice& device, int sampleRate, int channels);

}  // namespace CaptureDeviceChoice
