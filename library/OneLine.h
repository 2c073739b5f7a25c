#pragma once

#include <QString>

// A tag or a file name may hold line breaks, tabs or other control
// characters (a comment pasted into a title, a name made on another
// system). Wherever a window shows such a text on one line (the track
// labels, the display panel, a playlist row, a cart button, a search hit, a
// row of the library or report table, a title in the tool windows), it
// shows it through OneLine::shown, so a title of thirty lines still takes
// one line and never makes its label, row or window grow. The stored text
// (tags, library database, playlists, history) is kept as it came.
namespace OneLine {

// The text with every control character (C0 and C1 controls, DEL, the
// Unicode line and paragraph separators) as one space each; nothing else
// changes: no blanks are collapsed or trimmed. A text without such a
// character comes back as it is, without a copy.
QString shown(const QString& text);

}  // namespace OneLine
