/*
 * Decides once, at construction, whether the audio lost in a listen is the program's loss or the
 * machine's, and later puts the reasons into words. judge() asks isOwed() about each dry stream,
 * which compares the longest matching run of hold-ups from holdBefore() with the time needed to
 * empty the stream. text() goes through the same tests again to explain the outcome, so a change
 * to judge() needs a matching change there. Times are milliseconds on the watch's clock.
 */
#include "ListenVerdict.h"

#include <QStringList>

#include <algorithm>
#include <utility>

using Hold = ProcessorHoldWatch::Hold;
using Span = ProcessorHoldWatch::Span;

ListenVerdict::ListenVerdict(Seen seen, Stream stream) : m_seen(std::move(seen)), m_stream(stream)
{
    // Has to come after both members are set, because judge() reads them.
    m_outcome = judge();
}

Hold ListenVerdict::holdBefore(qint64 dryMs, bool machineOnly) const
{
    std::vector<Span> spans;
    for (Span span : m_seen.holdUps) {
        // The program's share comes off the start: a span from 100 to 400 with 120 ms of program
        // time counts from 220, leaving 180 ms.
        if (machineOnly)
            span.startMs += span.programRanMs;
        // What lies beyond the watch's allowed lateness cannot have caused this dry stream. A span
        // that starts after that point, or that the program's share uses up, ends up with no
        // length and is dropped.
        span.endMs = std::min(span.endMs, dryMs + watchLateMs);
        if (span.endMs > span.startMs)
            spans.push_back(span);
    }
    Hold longest;
    for (const Hold& run : ProcessorHoldWatch::runsOf(std::move(spans))) {
        // With a stream that holds 200 ms that ran dry at 5000, a run must end at 4800 or later to
        // count. Of equally long runs the last one wins.
        if (run.endMs >= dryMs - m_stream.holdsMs && run.lengthMs >= longest.lengthMs)
            longest = run;
    }
    return longest;
}

bool ListenVerdict::isOwed(qint64 dryMs) const
{
    return holdBefore(dryMs, true).lengthMs >= m_stream.emptyingHoldMs;
}

ListenVerdict::Outcome ListenVerdict::judge() const
{
    // Tested first, since neither loss can be excused by a hold-up: a starved lane is the
    // program's, and a dry stream without a time cannot be matched to one.
    if (m_seen.starvedLanes > 0 || m_seen.dryStreamsUnkept > 0)
        return Outcome::ProgramLostAudio;
    // all_of() is true for an empty list, so without this return a listen with no dry stream would
    // be put down to the machine.
    if (m_seen.dryStreamMs.empty())
        return Outcome::LostNoAudio;
    const bool everyOneOwed = std::all_of(m_seen.dryStreamMs.begin(), m_seen.dryStreamMs.end(),
                                          [this](qint64 dryMs) { return isOwed(dryMs); });
    return everyOneOwed ? Outcome::MachineEmptiedTheStream : Outcome::ProgramLostAudio;
}

QString ListenVerdict::countsText() const
{
    return QStringLiteral("a playing lane had nothing to mix %1 times, the sound server found the air's stream "
                          "empty %2 times, the air's output came late %3 times")
        .arg(m_seen.starvedLanes)
        .arg(qint64(m_seen.dryStreamMs.size()) + m_seen.dryStreamsUnkept)
        .arg(m_seen.lateTicks);
}

QString ListenVerdict::whyNotOwed(qint64 dryMs) const
{
    QString text = QStringLiteral("; the stream ran dry %1 ms into the listen").arg(dryMs - m_seen.fromMs);
    // Taken with the program's share left in, so that the sentence can give the whole hold-up
    // first and the machine's part after it.
    const Hold hold = holdBefore(dryMs, false);
    if (hold.lengthMs == 0)
        return text + QStringLiteral(" with no hold-up of the machine in the %1 ms before (what the stream holds)")
                          .arg(m_stream.holdsMs);
    // The watch may see the hold-up end after the air heard of the dry stream, which would make
    // the difference negative; it is then shown as 0.
    text += QStringLiteral(", %1 ms after the machine held %2 for %3 ms")
                .arg(std::max<qint64>(0, dryMs - hold.endMs))
                .arg(hold.describeThreads())
                .arg(hold.lengthMs);
    if (hold.programRanMs > 0)
        text += QStringLiteral(", while the program's own threads ran for %1 ms where they could keep it waiting "
                               "(the machine's part: %2 ms)")
                    .arg(hold.programRanMs)
                    .arg(holdBefore(dryMs, true).lengthMs);
    return text + QStringLiteral(": too short to empty the stream (%1 ms)").arg(m_stream.emptyingHoldMs);
}

QString ListenVerdict::text() const
{
    QString text = programLostAudio() ? QStringLiteral("the program lost audio: ")
                                      : QStringLiteral("the program lost no audio: ");
    text += countsText();
    std::vector<Span> inListen;
    // The hold-ups reach back before the listen, so they are cut at its start: one from 900 to
    // 1200 counts for 200 ms in a listen that began at 1000.
    for (Span span : m_seen.holdUps) {
        span.startMs = std::max(span.startMs, m_seen.fromMs);
        if (span.endMs > span.startMs)
            inListen.push_back(span);
    }
    const Hold longest = ProcessorHoldWatch::longestRun(std::move(inListen));
    if (longest.lengthMs > 0)
        text += QStringLiteral("; the machine held %1 off every processor for %2 ms in a row at most")
                    .arg(longest.describeThreads())
                    .arg(longest.lengthMs);

    if (machineEmptiedTheStream()) {
        QStringList holds;
        for (const qint64 dryMs : m_seen.dryStreamMs)
            holds << QString::number(holdBefore(dryMs, true).lengthMs);
        text += QStringLiteral("; each time the stream ran dry came at most what it holds after the machine held "
                               "a thread on the way long enough to empty it (hold-ups of %1 ms)")
                    .arg(holds.join(QStringLiteral(", ")));
        text += QStringLiteral("; a hold-up of %1 ms just before the stream last ran dry, about what the air's "
                               "stream holds (%2 ms): it ran dry for the machine, not for the program")
                    .arg(holdBefore(m_seen.dryStreamMs.back(), true).lengthMs)
                    .arg(m_stream.holdsMs);
        return text;
    }
    if (!programLostAudio())
        return text;
    // Follows the order of judge(), so the reason given is the one that decided the outcome.
    if (m_seen.starvedLanes > 0)
        return text + QStringLiteral("; a lane with nothing to mix is the program's loss, whatever the machine did");
    if (m_seen.dryStreamsUnkept > 0)
        return text + QStringLiteral("; the times of %1 dry streams were no longer kept: they cannot be put down "
                                     "to the machine")
                          .arg(m_seen.dryStreamsUnkept);
    std::vector<qint64> notOwed;
    for (const qint64 dryMs : m_seen.dryStreamMs) {
        if (!isOwed(dryMs))
            notOwed.push_back(dryMs);
    }
    if (notOwed.empty())
        return text;
    // The first dry stream not owed to the machine is explained in full, the others are just
    // counted.
    text += whyNotOwed(notOwed.front());
    if (notOwed.size() > 1)
        text += QStringLiteral(" (and %1 more times the machine did not empty it)").arg(qint64(notOwed.size()) - 1);
    return text;
}
