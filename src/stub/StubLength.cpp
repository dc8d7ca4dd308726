// The stub's length slot. The build writes the stub's final file length into
// Length after linking and stripping; a test checks it on the built stub.
#include "stub/StubLength.h"

#include "container/StubSealMarker.h"

namespace {
struct Slot {
  char Marker[StubSealMarkerSize];
  unsigned char Length[4];
};

constexpr Slot UnsealedSlot() {
  Slot slot{};
  const auto marker = StubSealMarkerChars();
  for (std::size_t i = 0; i < StubSealMarkerSize; ++i) slot.Marker[i] = marker[i];
  return slot;
}
}  // namespace

// volatile: the value is written into the file after linking, so the compiler
// must read it from the image and never fold the zero it sees here. constinit:
// the marker must stand in the file itself, not be put together at start-up.
extern const volatile Slot KorvaneStubSeal;
[[gnu::used]] constinit const volatile Slot KorvaneStubSeal = UnsealedSlot();

std::int32_t StubLength() {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= std::uint32_t{KorvaneStubSeal.Length[i]} << (8 * i);
  return static_cast<std::int32_t>(v);
}
