#include "LibraryManagerEntry.h"

int main(int argc, char** argv)
{
    return runLibraryManager(argc, argv);
}
