#pragma once

#include "StreamArchiveRequest.h"
#include "VolumeArgs.h"

#include <QString>
#include <QStringList>

// One parsed line of the command language.
struct ParsedCommand
{
    QString name;      // first word, lower-cased; empty when the line has no word
    QStringList args;  // the following words, quotes removed, never empty words
    QString line;      // the whole input, trimmed
    bool known = false;  // name is one of the command table's names

    // Parses a line; never fails.
    static ParsedCommand parse(const QString& text);

    // Argument i (not negative), or an empty text when there is none.
    QString arg(int i) const;

    // Whether some argument equals the word, ignoring case.
    bool hasArg(const QString& word) const;

    // Argument i as a base-10 number in the 32-bit range, else the default.
    int intArg(int i, int defaultValue) const;

    // The line as it may be shown or logged: the password of every stream
    // address among the arguments hidden ("http://dj:****@host/live").
    QString maskedLine() const;

    VolumeArgs volumeArgs() const;
    StreamArchiveRequest streamArchiveArgs() const;
};
