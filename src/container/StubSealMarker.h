// The marker of the stub's length slot, written once: the C++ code decodes
// it, and the build's scripts (cmake/StubSeal.cmake, bench/) read it from the
// StubSealMarkerHex line below, so that line keeps its form.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

// "Korvane-StubLen" and the slot's format number 1, in hex.
inline constexpr std::string_view StubSealMarkerHex = "4b6f7276616e652d537475624c656e01";
inline constexpr std::size_t StubSealMarkerSize = StubSealMarkerHex.size() / 2;

constexpr unsigned HexDigitValue(char c) {
  return c >= '0' && c <= '9' ? static_cast<unsigned>(c - '0') : static_cast<unsigned>(c - 'a' + 10);
}

// The marker's bytes at compile time, for the program that holds the slot.
// Code that only looks for the marker decodes it at run time instead
// (StubSeal.cpp), so that it never carries the marker itself.
constexpr std::array<char, StubSealMarkerSize> StubSealMarkerChars() {
  std::array<char, StubSealMarkerSize> marker{};
  for (std::size_t i = 0; i < marker.size(); ++i)
    marker[i] = static_cast<char>(HexDigitValue(StubSealMarkerHex[2 * i]) * 16 + HexDigitValue(StubSealMarkerHex[2 * i + 1]));
  return marker;
}
