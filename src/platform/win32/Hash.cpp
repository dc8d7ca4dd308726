// SHA-256 on Windows through CNG (bcrypt.dll, a system DLL).
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
#include <bcrypt.h>

#include <algorithm>

#include "platform/Hash.h"

namespace platform {

namespace {

// An NTSTATUS is no Win32 error code; the failure itself is what matters.
std::error_code HashFailed() { return std::make_error_code(std::errc::io_error); }

bool Succeeded(NTSTATUS status) { return status >= 0; }

// BCryptHashData takes a ULONG count.
constexpr std::size_t MaxStep = std::size_t{1} << 30;

}  // namespace

struct Sha256::State {
  BCRYPT_ALG_HANDLE Algorithm = nullptr;
  BCRYPT_HASH_HANDLE Hash = nullptr;
  std::error_code Error;

  // A hash object is used up by BCryptFinishHash; every message gets a new
  // one (the reusable flag needs Windows 8).
  void Start() {
    if (Hash != nullptr) {
      BCryptDestroyHash(Hash);
      Hash = nullptr;
    }
    if (Algorithm == nullptr || !Succeeded(BCryptCreateHash(Algorithm, &Hash, nullptr, 0, nullptr, 0, 0))) {
      Hash = nullptr;
      Error = HashFailed();
    }
  }
  ~State() {
    if (Hash != nullptr) BCryptDestroyHash(Hash);
    if (Algorithm != nullptr) BCryptCloseAlgorithmProvider(Algorithm, 0);
  }
};

Sha256::Sha256() : Impl(std::make_unique<State>()) {
  if (!Succeeded(BCryptOpenAlgorithmProvider(&Impl->Algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
    Impl->Algorithm = nullptr;
  Impl->Start();
}

Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::Update(std::span<const std::byte> bytes) {
  while (!Impl->Error && !bytes.empty()) {
    const std::size_t step = std::min(bytes.size(), MaxStep);
    auto* data = reinterpret_cast<PUCHAR>(const_cast<std::byte*>(bytes.data()));
    if (!Succeeded(BCryptHashData(Impl->Hash, data, static_cast<ULONG>(step), 0))) Impl->Error = HashFailed();
    bytes = bytes.subspan(step);
  }
}

Sha256::Digest Sha256::Final(std::error_code& ec) {
  Digest digest{};
  ec = Impl->Error;
  if (!ec && !Succeeded(BCryptFinishHash(Impl->Hash, reinterpret_cast<PUCHAR>(digest.data()), DigestSize, 0)))
    ec = HashFailed();
  Impl->Error.clear();
  Impl->Start();
  return digest;
}

}  // namespace platform
