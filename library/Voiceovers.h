#pragma once

// The station-wide voiceover switch, "voiceovers/enabled" (on when absent).
class Voiceovers
{
public:
    static bool isEnabled();
    static void setEnabled(bool on);
};
