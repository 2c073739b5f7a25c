#pragma once

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>

// The playback streams this process has open on the sound server it uses
// (PULSE_SERVER), as the server numbers them ("Sink Input #12"), in the
// server's order. A test compares them before and after a command: an
// output that kept its stream is heard at once, where a new stream may be
// held back by the server for a second or more. Empty when pactl gives no
// answer.
inline QStringList ownPlaybackStreams()
{
    QProcess pactl;
    pactl.start(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("sink-inputs")});
    if (!pactl.waitForFinished(30000))
        return {};
    const QString owner = QStringLiteral("application.process.id = \"%1\"").arg(QCoreApplication::applicationPid());
    static const QRegularExpression header(QStringLiteral("^Sink Input #(\\d+)"), QRegularExpression::MultilineOption);
    const QString listing = QString::fromUtf8(pactl.readAllStandardOutput());
    QStringList streams;
    QRegularExpressionMatchIterator blocks = header.globalMatch(listing);
    QRegularExpressionMatch block = blocks.hasNext() ? blocks.next() : QRegularExpressionMatch();
    while (block.hasMatch()) {
        const QRegularExpressionMatch next = blocks.hasNext() ? blocks.next() : QRegularExpressionMatch();
        const qsizetype end = next.hasMatch() ? next.capturedStart() : listing.size();
        if (listing.mid(block.capturedEnd(), end - block.capturedEnd()).contains(owner))
            streams << block.captured(1);
        block = next;
    }
    return streams;
}
