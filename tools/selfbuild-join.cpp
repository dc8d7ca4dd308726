// selfbuild-join: rebuilds, inspects or checks a self-build file without
// running it. The command lives in cli/JoinCommand.
#include "cli/JoinCommand.h"

int main(int argc, char** argv) { return cli::JoinCommand("selfbuild-join", argc, argv); }
