#pragma once

// The trace of one listen, written when the test failed or the air's
// stream ran dry while it listened, with OV_TEST_DRY_TRACE naming the
// folder it goes to (a file per listen, named after the test program, the
// test function and its row, the process and the time): the air's ticks
// (AirTickTrace) and the hold watch's looks at the threads on the air's
// way (ProcessorHoldWatch::tracedLooks), merged in time order, times in ms
// from the start of the listen. Off, nothing is kept or written.

#include "AirHealth.h"
#include "AirTickTrace.h"
#include "ProcessorHoldWatch.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QTest>

#include <algorithm>
#include <utility>
#include <vector>

namespace DryStreamTrace {

inline QString folder()
{
    return qEnvironmentVariable("OV_TEST_DRY_TRACE");
}

inline bool isOn()
{
    return ProcessorHoldWatch::isTracing();
}

// Starts the air's trace, when traces are asked for.
inline void startIfAsked()
{
    if (isOn())
        AirTickTrace::start();
}

inline QString fileName()
{
    QString name = QCoreApplication::applicationName() + QLatin1Char('-')
                   + QString::fromLatin1(QTest::currentTestFunction() ? QTest::currentTestFunction() : "none");
    if (const char* tag = QTest::currentDataTag())
        name += QLatin1Char('-') + QString::fromLatin1(tag);
    name += QStringLiteral("-%1-%2.txt").arg(QCoreApplication::applicationPid()).arg(ProcessorHoldWatch::nowMs());
    for (QChar& c : name) {
        if (!c.isLetterOrNumber() && c != QLatin1Char('-') && c != QLatin1Char('.') && c != QLatin1Char('_'))
            c = QLatin1Char('_');
    }
    return name;
}

inline QByteArray loadNow()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray("?");
}

// Writes the trace of the listen from `fromMs` to now, once for a listen.
inline void write(qint64 fromMs, const AirHealth::Counts& before, const QString& verdict,
                  const QString& verdictWithoutStalls, bool failed)
{
    static QSet<qint64> written;
    if (written.contains(fromMs))
        return;
    written.insert(fromMs);
    const qint64 toMs = ProcessorHoldWatch::nowMs();
    const qint64 lookedFromMs = fromMs - 500;
    std::vector<std::pair<double, QString>> lines;
    qint64 lastUs = -1;
    qint64 lastRead = -1;
    for (const AirTickTrace::Tick& tick : AirTickTrace::since(lookedFromMs * 1000)) {
        const double atMs = double(tick.atUs) / 1000.0;
        lines.emplace_back(atMs, QStringLiteral("tick +%1 writable %2 written %3 back %4 read %5 (+%6) underflows %7")
                                     .arg(lastUs > 0 ? double(tick.atUs - lastUs) / 1000.0 : 0.0, 0, 'f', 1)
                                     .arg(tick.writable)
                                     .arg(tick.written)
                                     .arg(tick.replacedBack)
                                     .arg(tick.readBytes)
                                     .arg(lastRead >= 0 ? tick.readBytes - lastRead : 0)
                                     .arg(tick.underflows));
        lastUs = tick.atUs;
        lastRead = tick.readBytes;
    }
    for (const QString& look : ProcessorHoldWatch::shared().tracedLooks(lookedFromMs, toMs)) {
        const qsizetype space = look.indexOf(QLatin1Char(' '));
        lines.emplace_back(look.left(space).toDouble(), look.mid(space + 1));
    }
    std::stable_sort(lines.begin(), lines.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });

    QDir().mkpath(folder());
    QFile file(QDir(folder()).filePath(fileName()));
    if (!file.open(QIODevice::WriteOnly))
        return;
    QByteArray text;
    text += "test: " + QCoreApplication::applicationName().toUtf8() + ' ' + QTest::currentTestFunction();
    if (const char* tag = QTest::currentDataTag())
        text += QByteArray("(") + tag + ')';
    text += failed ? " FAILED\n" : " passed\n";
    text += "listen from steady " + QByteArray::number(fromMs) + " ms to " + QByteArray::number(toMs) + " ms\n";
    text += "load: " + loadNow() + '\n';
    const AirHealth::DryStreamTimes dry = AirHealth::dryStreamTimesSince(before);
    text += "dry streams at (ms into the listen):";
    for (const qint64 ms : dry.ms)
        text += ' ' + QByteArray::number(ms - fromMs);
    text += "; unkept " + QByteArray::number(dry.unkept) + '\n';
    text += "verdict: " + verdict.toUtf8() + '\n';
    text += "verdict without the processor stalls: " + verdictWithoutStalls.toUtf8() + '\n';
    text += '\n';
    for (const auto& [atMs, line] : lines)
        text += QByteArray::number(atMs - double(fromMs), 'f', 1) + ' ' + line.toUtf8() + '\n';
    file.write(text);
}

}  // namespace DryStreamTrace
