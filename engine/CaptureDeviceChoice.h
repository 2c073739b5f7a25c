#pragma once

#include <QAudioDevice>
#include <QAudioFormat>
#include <QString>

// How a sound-card input is picked and opened, by the live inputs, the DTMF
// monitor and the streaming services alike, and the output a live input plays
// on. Devices are named by their description, matched exactly: a setting that
// differs in letter case names no device.
namespace CaptureDeviceChoice {

// The first audio input whose description equals `description` exactly (letter
// case counts); the system's default input when none does or when it is
// empty. A null device when the system has no input at all.
QAudioDevice device(const QString& description);

// The same over the audio outputs and the system's default output.
QAudioDevice outputDevice(const QString& description);

// Signed 16-bit samples at this rate and channel count when the device takes
// them, otherwise the device's preferred format.
QAudioFormat format(const QAudioDevice& device, int sampleRate, int channels);

}  // namespace CaptureDeviceChoice
