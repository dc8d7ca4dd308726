// StubLength: the length of the built stub, where the header of a self-build
// file starts. Linked into the stub only; the build seals the value in.
#pragma once

#include <cstdint>

std::int32_t StubLength();
