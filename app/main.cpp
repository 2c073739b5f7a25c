#include "ProgramEntry.h"

int main(int argc, char** argv)
{
    return runPlayout(argc, argv);
}
