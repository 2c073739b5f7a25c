// The air mixer's decoders: one for every lane and every cue, made with the
// mixer and lent out from its pool. They decode on threads of their own and
// report through the command queue, so their reports are handled here on
// the air thread, where the lanes and cues are.

#include "AirMixer.h"

DecoderThread::Callbacks AirMixer::decoderCallbacks(const DecoderThread* const* decoder)
{
    auto self = [decoder] { return const_cast<DecoderThread*>(*decoder); };
    DecoderThread::Callbacks callbacks;
    callbacks.opened = [this, self](const DecoderThread::OpenResult& result) {
        post([raw = self(), result](AirMixer* mixer) { mixer->onDecoderOpened(raw, result); });
    };
    callbacks.failed = [this, self](quint64 sourceSerial, QMediaPlayer::Error error, const QString& text) {
        post([raw = self(), sourceSerial, error, text](AirMixer* mixer) {
            mixer->onDecoderFailed(raw, sourceSerial, error, text);
        });
    };
    callbacks.streamTitle = [this, self](quint64 sourceSerial, const QString& title) {
        post([raw = self(), sourceSerial, title](AirMixer* mixer) {
            mixer->onDecoderTitle(raw, sourceSerial, title);
        });
    };
    return callbacks;
}

// There are decoders for every lane and every cue at once: each lane holds
// one from the start and only ever swaps it for its cue's, and setCues lets
// the old chain's go before the new one takes any, so the pool always has
// one. Should it have none, null comes back; it never makes one here.
DecoderThread* AirMixer::acquireDecoder()
{
    return m_decoders.acquire();
}

void AirMixer::releaseDecoder(DecoderThread* decoder)
{
    m_decoders.release(decoder);
}

bool AirMixer::decodersAreAhead(qint64 frames) const
{
    for (const MixerLane& lane : m_lanes) {
        if (lane.playing && lane.decoder && !lane.decoder->hasAudio(lane.serial, frames))
            return false;
    }
    for (const Cue& cue : m_cues) {
        if (cue.opened && !cue.failed && !cue.decoder->hasAudio(cue.serial, frames))
            return false;
    }
    return true;
}

bool AirMixer::laneHasAudio(int index, qint64 frames) const
{
    if (!isLane(index))
        return false;
    const MixerLane& lane = m_lanes[index];
    return lane.decoder && lane.decoder->hasAudio(lane.serial, frames);
}

void AirMixer::onDecoderOpened(DecoderThread* decoder, const DecoderThread::OpenResult& result)
{
    for (Cue& cue : m_cues) {
        if (cue.decoder != decoder || cue.sourceSerial != result.sourceSerial)
            continue;
        cue.opened = result.ok;
        cue.failed = !result.ok;
        cue.result = result;
        if (!result.ok) {
            cue.failure = result.errorString;
            reportCueFailure(cue);
        }
        return;
    }
    for (int index = 0; index < laneCount; ++index) {
        MixerLane& lane = m_lanes[index];
        if (lane.decoder != decoder || lane.sourceSerial != result.sourceSerial)
            continue;
        lane.durationMs = result.durationMs;
        lane.disconnected = false;
        if (!result.ok) {
            lane.hasSource = false;
            lane.playing = false;
        }
        AirReport opened = laneReport(AirReport::Kind::Opened, index, result.sourceSerial);
        opened.result = result;
        report(opened);
        return;
    }
}

// A failure while the lane plays is reported when the lane gets there (see
// sourceEnded); one while it rests is reported at once.
void AirMixer::onDecoderFailed(DecoderThread* decoder, quint64 sourceSerial, QMediaPlayer::Error error,
                               const QString& text)
{
    for (int index = 0; index < laneCount; ++index) {
        MixerLane& lane = m_lanes[index];
        if (lane.decoder == decoder && lane.sourceSerial == sourceSerial && !lane.playing && lane.hasSource) {
            AirReport failure = laneReport(AirReport::Kind::Failed, index, lane.serial);
            failure.error = error;
            failure.text = text;
            report(failure);
        }
    }
}

void AirMixer::onDecoderTitle(DecoderThread* decoder, quint64 sourceSerial, const QString& title)
{
    for (int index = 0; index < laneCount; ++index) {
        if (m_lanes[index].decoder == decoder && m_lanes[index].sourceSerial == sourceSerial) {
            AirReport titled = laneReport(AirReport::Kind::StreamTitle, index, sourceSerial);
            titled.text = title;
            report(titled);
        }
    }
}
