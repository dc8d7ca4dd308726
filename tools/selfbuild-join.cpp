// selfbuild-join: rebuilds, inspects or checks a self-build file without
// running it. Everything but reading the command line lives in joiner/.
#include "joiner/Join.h"

int main(int argc, char** argv) { return joiner::Main("selfbuild-join", argc, argv); }
