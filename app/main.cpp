/*
 * Hands the command line to runPlayout and its result to endProcess.
 */
#include "ProgramEntry.h"

int main(int argc, char** argv)
{
    endProcess(runPlayout(argc, argv));
}
