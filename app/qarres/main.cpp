/*
 * Hands the command line to ProgramMain and returns its exit status.
 */
#include "app/qarres/qarres.h"

int main(int argc, char** argv) { return torvex::qarres::ProgramMain(argc, argv); }
