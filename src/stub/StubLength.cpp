// The stub's length slot. The build writes the stub's final file length into
// Length after linking and stripping; a test checks it on the built stub.
#include "stub/StubLength.h"

namespace {
struct Slot {
  char Marker[16];
  unsigned char Length[4];
};
}  // namespace

// volatile: the value is written into the file after linking, so the compiler
// must read it from the image and never fold the zero it sees here.
extern const volatile Slot KorvaneStubSeal;
[[gnu::used]] const volatile Slot KorvaneStubSeal = {
    {'K', 'o', 'r', 'v', 'a', 'n', 'e', '-', 'S', 't', 'u', 'b', 'L', 'e', 'n', '\x01'}, {0, 0, 0, 0}};

std::int32_t StubLength() {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= std::uint32_t{KorvaneStubSeal.Length[i]} << (8 * i);
  return static_cast<std::int32_t>(v);
}
