// selfbuild-make: cuts a file into a self-build file (a sealed stub, the
// header and the first piece) and the piece files .001, .002, ... beside it.
// The command lives in cli/MakeCommand.
#include "cli/MakeCommand.h"

int main(int argc, char** argv) { return cli::MakeCommand("selfbuild-make", argc, argv); }
