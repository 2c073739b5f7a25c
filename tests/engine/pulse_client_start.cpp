// One start of the program's own sound-server client, in a process of its
// own: the client is made as the program makes it (once, its loop thread
// running at once) and the process ends at once, without taking it down.
// Exits 0 when the client was made; a start that goes wrong ends the
// process by an abort of the sound system's library. Started many times by
// tst_pulseclient.
//
// It holds the client's own code and no more of the program: a process
// that loads every library the program does (FFmpeg's among them) spends
// most of a start loading them, which tells nothing about the client.
#include "PulseClient.h"
#include "ThreadSanitizerPulse.h"

#include <QCoreApplication>

#include <cstdlib>

int main(int argc, char** argv)
{
    ThreadSanitizerPulse::prepare();
    QCoreApplication app(argc, argv);
    const bool made = PulseClient::shared() != nullptr;
    // As the programs end: without the libraries' exit handlers.
    std::_Exit(made ? 0 : 1);
}
