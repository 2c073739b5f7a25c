/*
 * Finds a sound input by its description and chooses the format to open it with, falling back to
 * the system's default input or the device's preferred format.
 */
#include "CaptureDeviceChoice.h"

#include <QMediaDevices>

namespace CaptureDeviceChoice {

QAudioDevice device(const QString& description)
{
    if (!description.isEmpty()) {
        for (const QAudioDevice& input : QMediaDevices::audioInputs()) {
            if (input.description() == description)
                return input;
        }
    }
    return QMediaDevices::defaultAudioInput();
}

QAudioFormat format(const QAudioDevice& device, int sampleRate, int channels)
{
    QAudioFormat wanted;
    wanted.setSampleFormat(QAudioFormat::Int16);
    wanted.setSampleRate(sampleRate);
    // A count of 0 or less becomes 1, so the format asked about has a channel.
    wanted.setChannelCount(channels > 0 ? channels : 1);
    return device.isFormatSupported(wanted) ? wanted : device.preferredFormat();
}

}  // namespace CaptureDeviceChoice
