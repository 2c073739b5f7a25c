#pragma once

#include <QString>
#include <QStringList>

// The arguments of "volume": a level in percent and a fade time.
struct VolumeArgs
{
    int level = 0;   // 0..100
    int fadeMs = 0;  // 0 or more
};

// The arguments of "streamarchive".
struct StreamArchiveRequest
{
    enum Mode {
        Start = 0,       // record with the stored archive settings
        Stop = 1,        // stop recording
        StartToFile = 2  // record into the named file
    };

    int mode = Start;
    int seconds = 0;  // length limit; 0 or less sets none
    QString file;
};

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

    VolumeArgs volumeArgs() const;
    StreamArchiveRequest streamArchiveArgs() const;
};
