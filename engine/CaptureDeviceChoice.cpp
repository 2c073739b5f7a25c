/*
 * Turns a device description into a device from the system's current list, and settles the sample
 * format to open it with.
 */
#include "CaptureDeviceChoice.h"

#include <QList>
#include <QMediaDevices>

namespace CaptureDeviceChoice {

namespace {

QAudioDevice named(const QList<QAudioDevice>& devices, const QString& description, const QAudioDevice& fallback)
{
    if (!description.isEmpty()) {
        for (const QAudioDevice& candidate : devices) {
            if (candidate.description() == description)
                return candidate;
        }
    }
    // Also reached when the named device is unplugged: the caller gets the default with no sign of
    // the miss.
    return fallback;
}

}  // namespace

QAudioDevice device(const QString& description)
{
    return named(QMediaDevices::audioInputs(), description, QMediaDevices::defaultAudioInput());
}

QAudioDevice outputDevice(const QString& description)
{
    return named(QMediaDevices::audioOutputs(), description, QMediaDevices::defaultAudioOutput());
}

QAudioFormat format(const QAudioDevice& device, int sampleRate, int channels)
{
    QAudioFormat wanted;
    wanted.setSampleFormat(QAudioFormat::Int16);
    wanted.setSampleRate(sampleRate);
    wanted.setChannelCount(channels > 0 ? channels : 1);
    // The preferred format may differ in rate, channels and sample type, so callers must read the
    // returned format.
    return device.isFormatSupported(wanted) ? wanted : device.preferredFormat();
}

}  // namespace CaptureDeviceChoice
