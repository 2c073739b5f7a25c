#pragma once

#include "FolderEntry.h"
#include "RenderControl.h"

#include <QList>
#include <QMutex>
#include <QString>

#include <memory>
#include <vector>

class AudioFileStream;
class RenderInput;
class RenderMix;

// The work of one render on its worker thread: decodes the inputs in
// order, lays them into the mix and writes the mix to the file as it goes,
// so what it holds does not grow with the length of the render. What it
// has to tell (an input begins, a log line, the writing ends) it queues as
// events for the waiting thread to take; the outcome is read once run()
// has returned.
//
// Before it mixes an input it looks at the inputs after it (a few seconds
// of each, and the whole of any that is shorter than that), because an
// input shorter than the crossfade moves the next start back before its own
// start: a frame is written only once no input still to come can reach it.
//
// A render that is stopped (RenderControl) ends at the next look, its
// encoder's waits included, and drops what it staged; one whose waiting
// thread leaves it to end alone (abandon()) has its write called off at
// once, wherever its worker is with it. Either way nothing of it is put in
// place, and nothing it staged outlives the program (StagedFile).
class RenderJob
{
public:
    // Rows: a decoded file takes part even when it gives no frame (its
    // crossfade still moves the position); Cuts: only a cut that holds
    // frames takes part.
    enum class Kind { Rows, Cuts };

    struct Item
    {
        QString path;
        QString label;  // for the conversion log line
        double gain = 1.0;
        qint64 startMs = 0;
        qint64 lengthMs = 0;
    };

    struct Event
    {
        enum class Type { InputBegins, Log, Writing };
        Type type;
        int index = -1;
        QString text;
    };

    enum class Outcome { Written, NothingToWrite, Failed, Interrupted };

    // How far beyond the crossfade the render looks at the inputs to come.
    static constexpr int lookaheadSeconds = 30;
    static constexpr int maxLookaheadInputs = 16;

    // The file goes to `target`, the entry that `outPath` reached when it
    // was checked; outPath gives the format and names the file in texts.
    RenderJob(Kind kind, QList<Item> items, FolderEntry target, QString outPath, int crossfadeMs, int bitrateKbps);
    ~RenderJob();

    void run(RenderControl& control);

    // Called by the waiting thread when it leaves the worker to end alone
    // (the program may end first): the write is called off now, wherever
    // the worker is with it (StagedFile::discard), and the worker can no
    // longer stage a file or put one in place.
    void abandon();

    std::vector<Event> takeEvents();

    Outcome outcome() const { return m_outcome; }
    QString errorText() const { return m_error; }

private:
    void mixAll(RenderControl& control);
    RenderInput* prepare(int index, RenderControl& control);
    bool takesPart(int index) const;
    void lookAhead(int current, RenderControl& control);
    qint64 earliestStartToCome(int current) const;
    bool releaseBefore(qint64 frame);
    bool openFile();
    void letGoOfFile();
    bool finishFile();
    void post(Event event);
    void log(const QString& text) { post({Event::Type::Log, -1, text}); }

    Kind m_kind;
    QList<Item> m_items;
    FolderEntry m_target;
    QString m_outPath;
    int m_crossfadeMs;
    int m_bitrateKbps;

    int m_rate = 0;
    int m_channels = 0;
    qint64 m_fadeFrames = 0;
    qint64 m_probeFrames = 0;
    std::vector<std::unique_ptr<RenderInput>> m_inputs;
    std::vector<QStringList> m_pendingLines;  // per input, told when it begins
    std::vector<bool> m_dropped;              // per input, failed before it was mixed
    int m_lookaheadEnd = 0;                   // inputs before this are prepared
    std::unique_ptr<RenderMix> m_mix;
    std::unique_ptr<AudioFileStream> m_file;  // set and reset under m_fileLock, by the worker only
    RenderControl* m_control = nullptr;  // during run()

    Outcome m_outcome = Outcome::Failed;
    QString m_error;

    QMutex m_fileLock;  // guards m_file's changes and m_abandoned, for abandon()
    bool m_abandoned = false;

    QMutex m_eventLock;
    std::vector<Event> m_events;
};
