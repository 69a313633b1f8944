#include "app/qarres/qarres.h"

// qarres-serve: the studio's server, a program of its own so that only `qarres serve`, which
// hands its arguments over to it unchanged, loads the HTTP library.
int main(int argc, char** argv) {
  return torvex::qarres::ProgramMain(argc, argv, torvex::qarres::RunServe);
}
