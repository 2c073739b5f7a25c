#pragma once

#include <QString>
#include <QStringView>

// A path that holds a NUL character names another file than it says: the
// system reads a path only up to its first NUL, so "autostart.desktop\0.wav"
// passes a check of its name as a WAV file and then opens
// "autostart.desktop". Such a path is refused wherever it comes in (a
// command, an event, a playlist entry, a setting, a dialog, the command
// line), with a log line that says so, and never reaches the file system:
// the places that hand a path to the system as bytes refuse it too.
namespace NulInPath {

// Why such a path is refused, as a phrase ("Cannot write x: <problem>").
inline constexpr const char* problem = "the path holds a NUL character";

// The text holds a NUL character anywhere.
bool holds(QStringView path);

// The path as it may be shown in a log line: every NUL written as "\0".
QString shown(const QString& path);

// "the path holds a NUL character: <shown path>", for a log line that
// starts with what refused it ("renderplaylist: the path holds ...").
QString refusal(const QString& path);

}  // namespace NulInPath
