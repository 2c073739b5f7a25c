/*
 * Runs the library manager and passes its exit code to endProcess.
 */
#include "LibraryManagerEntry.h"
#include "ProgramStartup.h"

int main(int argc, char** argv)
{
    endProcess(runLibraryManager(argc, argv));
}
