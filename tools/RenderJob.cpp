#include "RenderJob.h"

#include "AudioFileStream.h"
#include "RenderInput.h"
#include "RenderMix.h"

#include <QFileInfo>
#include <QMutexLocker>

#include <algorithm>
#include <exception>
#include <new>
#include <utility>

namespace {

constexpr int minimumOutputRate = 44100;
constexpr int minimumOutputChannels = 2;
constexpr qint64 chunkFrames = 8192;

}  // namespace

RenderJob::RenderJob(Kind kind, QList<Item> items, FolderEntry target, QString outPath, int crossfadeMs,
                     int bitrateKbps)
    : m_kind(kind),
      m_items(std::move(items)),
      m_target(std::move(target)),
      m_outPath(std::move(outPath)),
      m_crossfadeMs(crossfadeMs),
      m_bitrateKbps(bitrateKbps),
      m_inputs(size_t(m_items.size())),
      m_pendingLines(size_t(m_items.size())),
      m_dropped(size_t(m_items.size()), false)
{
}

RenderJob::~RenderJob() = default;

void RenderJob::post(Event event)
{
    const QMutexLocker locker(&m_eventLock);
    m_events.push_back(std::move(event));
}

std::vector<RenderJob::Event> RenderJob::takeEvents()
{
    const QMutexLocker locker(&m_eventLock);
    return std::exchange(m_events, {});
}

void RenderJob::run(RenderControl& control)
{
    m_control = &control;
    try {
        mixAll(control);
    } catch (const std::bad_alloc&) {
        m_outcome = Outcome::Failed;
        m_error = QStringLiteral("out of memory");
    } catch (const std::exception& error) {
        m_outcome = Outcome::Failed;
        m_error = QString::fromLocal8Bit(error.what());
    }
    // Decoders, the held mix and an unfinished staged file go now, not
    // when the waiting side lets go of the job.
    m_inputs.clear();
    m_mix.reset();
    letGoOfFile();
}

void RenderJob::abandon()
{
    const QMutexLocker locker(&m_fileLock);
    m_abandoned = true;
    if (m_file)
        m_file->discard();
}

RenderInput* RenderJob::prepare(int index, RenderControl& control)
{
    std::unique_ptr<RenderInput>& slot = m_inputs[size_t(index)];
    if (slot || m_dropped[size_t(index)])
        return slot.get();
    const Item& item = m_items.at(index);
    slot = std::make_unique<RenderInput>(item.path, item.startMs, item.lengthMs);
    RenderInput& input = *slot;
    QStringList& lines = m_pendingLines[size_t(index)];
    const QString couldNotDecode = QStringLiteral("Could not decode ") + QFileInfo(item.path).fileName();

    bool usable = input.open(control);
    if (usable && m_rate == 0) {
        // The first input that decodes fixes the output format.
        m_rate = std::max(input.sourceRate(), minimumOutputRate);
        m_channels = std::max(input.sourceChannels(), minimumOutputChannels);
        m_fadeFrames = m_crossfadeMs >= 1 ? qint64(m_rate) * m_crossfadeMs / 1000 : 0;
        m_probeFrames = m_fadeFrames + qint64(m_rate) * lookaheadSeconds;
        m_mix = std::make_unique<RenderMix>(m_channels);
    }
    if (usable)
        usable = input.setOutputFormat(m_rate, m_channels, control);
    if (usable) {
        // A file that fails within its first stretch is left out whole, as
        // it would be had it been decoded whole.
        input.fill(m_probeFrames, control);
        usable = input.state() != RenderInput::State::EndedByError && input.state() != RenderInput::State::Interrupted;
    }
    if (!usable) {
        if (input.state() == RenderInput::State::Failed || input.state() == RenderInput::State::EndedByError)
            lines << couldNotDecode;
        m_dropped[size_t(index)] = true;
        slot.reset();
        return nullptr;
    }
    if (m_kind == Kind::Rows && input.isConverted()) {
        lines << QStringLiteral("Resampled %1 (%2 Hz/%3ch -> %4 Hz/%5ch)")
                     .arg(item.label)
                     .arg(input.sourceRate())
                     .arg(input.sourceChannels())
                     .arg(m_rate)
                     .arg(m_channels);
    }
    return slot.get();
}

bool RenderJob::takesPart(int index) const
{
    const RenderInput* input = m_inputs[size_t(index)].get();
    if (!input || m_dropped[size_t(index)])
        return false;
    return m_kind == Kind::Rows || input->waiting() > 0;
}

void RenderJob::lookAhead(int current, RenderControl& control)
{
    const qint64 enough = qint64(m_rate) * lookaheadSeconds;
    qint64 moved = 0;   // how far the inputs looked at move the position
    qint64 lowest = 0;  // the furthest back they take it
    const int last = std::min(int(m_items.size()) - 1, current + maxLookaheadInputs);
    for (int k = current + 1; k <= last && !control.stopping(); ++k) {
        prepare(k, control);
        m_lookaheadEnd = std::max(m_lookaheadEnd, k + 1);
        if (takesPart(k)) {
            moved += m_inputs[size_t(k)]->waiting() - m_fadeFrames;
            lowest = std::min(lowest, moved);
        }
        if (moved - lowest >= enough)
            break;
    }
}

// The earliest frame that an input still to come can start at: the current
// input ends at or after its cursor, and each input looked at moves the
// next start by at least what it holds less the crossfade (by exactly that
// once it is decoded to its end). Inputs beyond those looked at are taken
// not to move it back any further.
qint64 RenderJob::earliestStartToCome(int current) const
{
    qint64 start = std::max<qint64>(m_mix->inputCursor() - m_fadeFrames, 0);
    qint64 earliest = start;
    for (int k = current + 1; k < m_lookaheadEnd; ++k) {
        if (!takesPart(k))
            continue;
        start = std::max<qint64>(start + m_inputs[size_t(k)]->waiting() - m_fadeFrames, 0);
        earliest = std::min(earliest, start);
    }
    return earliest;
}

bool RenderJob::releaseBefore(qint64 frame)
{
    return m_mix->release(frame, [this](const float* frames, qint64 count) {
        if (!m_file && !openFile())
            return false;
        return m_file->write(frames, count, &m_error);
    });
}

// The stream is handed over under the lock, before it stages anything:
// from then on abandon() calls it off wherever its worker is, staging and
// starting the encoder included.
bool RenderJob::openFile()
{
    auto file = std::make_unique<AudioFileStream>(std::move(m_target), m_outPath, m_bitrateKbps);
    // An encoder that is slow but alive is progress too: the waiting side
    // must not take it for a hung read. One waited for when the render is
    // stopped is ended at once.
    file->setProgressHandler([control = m_control] { control->beat(); });
    file->setStopCheck([control = m_control] { return control->stopping(); });
    {
        const QMutexLocker locker(&m_fileLock);
        if (m_abandoned)
            return false;
        m_file = std::move(file);
    }
    return m_file->open(m_rate, m_channels, &m_error);
}

// The staged file goes with the stream, unless it was put in place. The
// stream ends (and its encoder with it) outside the lock: abandon() never
// waits for that.
void RenderJob::letGoOfFile()
{
    std::unique_ptr<AudioFileStream> file;
    {
        const QMutexLocker locker(&m_fileLock);
        file = std::move(m_file);
    }
    file.reset();
}

bool RenderJob::finishFile()
{
    if (!releaseBefore(m_mix->end()))
        return false;
    // A render stopped by now puts nothing in place.
    if (m_control->stopping()) {
        m_outcome = Outcome::Interrupted;
        return false;
    }
    return m_file && m_file->commit(&m_error);
}

void RenderJob::mixAll(RenderControl& control)
{
    m_outcome = Outcome::Failed;
    std::vector<float> chunk;
    for (int index = 0; index < int(m_items.size()); ++index) {
        if (control.stopping()) {
            m_outcome = Outcome::Interrupted;
            return;
        }
        post({Event::Type::InputBegins, index, {}});
        RenderInput* input = prepare(index, control);
        for (const QString& line : m_pendingLines[size_t(index)])
            log(line);
        if (control.stopping()) {
            m_outcome = Outcome::Interrupted;
            return;
        }
        if (!takesPart(index)) {
            m_inputs[size_t(index)].reset();
            continue;
        }

        lookAhead(index, control);
        const qint64 releaseStep = std::max(m_rate / 2, 1);
        chunk.resize(size_t(chunkFrames * m_channels));
        m_mix->beginInput(m_fadeFrames, m_items.at(index).gain);
        for (;;) {
            input->fill(chunkFrames, control);
            const qint64 count = input->take(chunk.data(), chunkFrames);
            if (count == 0)
                break;  // over, or the render is being stopped
            m_mix->add(chunk.data(), count);
            const qint64 safe = earliestStartToCome(index);
            if (safe - m_mix->released() >= releaseStep && !releaseBefore(safe))
                return;
            control.beat();
        }
        m_mix->endInput();
        if (input->state() == RenderInput::State::Interrupted || control.stopping()) {
            m_outcome = Outcome::Interrupted;
            return;
        }
        if (input->state() == RenderInput::State::EndedByError)
            log(QStringLiteral("Could not decode ") + QFileInfo(m_items.at(index).path).fileName());
        m_inputs[size_t(index)].reset();
    }

    if (!m_mix || m_mix->isEmpty()) {
        m_outcome = Outcome::NothingToWrite;
        return;
    }
    post({Event::Type::Writing, -1, {}});
    if (finishFile())
        m_outcome = Outcome::Written;
}
