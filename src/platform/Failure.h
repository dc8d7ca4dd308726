// Why a step of an engine (the maker, the command-line rebuild) failed: the
// system's error or the engine's own reason, and the path it concerns. The
// engines return it and print nothing; the front ends say it in words.
#pragma once

#include <string>
#include <system_error>
#include <type_traits>
#include <utility>

struct Failure {
  std::error_code Error;
  std::string Path;  // empty where no one file is concerned

  Failure() = default;
  Failure(std::error_code error, std::string path = {}) : Error(error), Path(std::move(path)) {}
  template <class Enum, std::enable_if_t<std::is_error_code_enum_v<Enum>, int> = 0>
  Failure(Enum error, std::string path = {}) : Error(make_error_code(error)), Path(std::move(path)) {}
  explicit operator bool() const { return static_cast<bool>(Error); }
};
