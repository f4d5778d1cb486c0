/*
 * Passes the command line to ProgramEntry and returns its result.
 */
#include "AppStart/ProgramEntry.h"

int main(int argc, char* argv[]) { return AppStart::ProgramEntry(argc, argv); }
