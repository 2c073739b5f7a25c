#pragma once

#include <QString>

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
