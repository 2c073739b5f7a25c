#pragma once

#include <QString>

// Hides the password of a stream address ("http://user:secret@host/...")
// wherever the address is shown or logged. The address itself is kept as
// the operator typed it: only the text that people read is masked.
namespace UrlMask {

// What stands in for a password.
inline constexpr const char* hidden = "****";

// The address with the password of its user part replaced by "****"; an
// address without a password comes back unchanged.
QString masked(const QString& url);

// The text (a log line, an error message) with every place where the
// address's password shows, in the address or as "user:secret@", masked.
QString maskedIn(const QString& text, const QString& url);

// A command line ("relaystart http://user:secret@host/live") with the
// password of every address among its blank-separated words masked.
QString maskedWords(const QString& text);

}  // namespace UrlMask
