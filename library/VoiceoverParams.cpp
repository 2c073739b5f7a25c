#include "VoiceoverParams.h"

#include "Track.h"
#include "Voiceovers.h"

#include <QDir>
#include <QFileInfo>

bool VoiceoverParams::isPresent(const VoiceoverParams& voiceover)
{
    return voiceover.ins > 0 && !voiceover.source.isEmpty();
}

bool VoiceoverParams::shouldPlay(const VoiceoverParams& voiceover, const QDate& today, int chance)
{
    if (!Voiceovers::isEnabled())
        return false;
    if (!isPresent(voiceover))
        return false;
    if (voiceover.notAfter.isValid() && today > voiceover.notAfter)
        return false;
    if (voiceover.probability <= 0)
        return false;
    if (voiceover.probability >= 100)
        return true;
    return chance < voiceover.probability;
}

QString VoiceoverParams::pickFile(const VoiceoverParams& voiceover, int random)
{
    if (voiceover.source.isEmpty())
        return {};
    const QFileInfo source(voiceover.source);
    if (source.isFile())
        return voiceover.source;
    if (!source.isDir())
        return {};

    // Listed anew on every call, so files added to the folder take part at once.
    const QDir folder(voiceover.source);
    QStringList candidates;
    const QStringList names = folder.entryList(QDir::Files, QDir::Name);
    for (const QString& name : names) {
        if (isSupportedAudioFile(name))
            candidates << folder.absoluteFilePath(name);
    }
    if (candidates.isEmpty())
        return {};
    // The magnitude in 64 bits: the lowest int has no positive counterpart.
    const qint64 magnitude = qAbs(qint64(random));
    return candidates.at(int(magnitude % candidates.size()));
}

qint64 VoiceoverParams::startOffset(const VoiceoverParams& voiceover, qint64 voiceoverLengthMs)
{
    if (voiceover.position == EndAtMark)
        return qMax<qint64>(0, voiceover.ins - voiceoverLengthMs);
    return qMax<qint64>(0, voiceover.ins);
}
