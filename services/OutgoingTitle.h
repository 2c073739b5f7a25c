#pragma once

#include <QString>

// A title as it may leave the station: in the built-in server's answer head
// (icy-notice2, icy-name, icy-genre), in Icecast's metadata update and
// source request, and in the now-playing file. Titles come from files' tags
// and from streams, and may hold anything: a NUL makes players refuse the
// whole answer, a line break would start header lines of its own, and a tag
// of a few hundred KB would hold up every listener who connects while it is
// on air. So every control character (NUL, tab, line breaks, the C1 range,
// DEL and the Unicode line and paragraph separators) goes out as a blank,
// and the text is cut to maxLength characters.
//
// Plain functions of the text; any thread.
namespace OutgoingTitle {

// Far above any real title; a few lines of an RDS or a player's display.
constexpr int maxLength = 1024;

// The text with its control characters as blanks, cut to at most maxLength
// UTF-16 code units without splitting a surrogate pair.
QString fitted(const QString& text);

}  // namespace OutgoingTitle
