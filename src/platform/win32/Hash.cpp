// SHA-256 on Windows through CNG (bcrypt.dll, a system DLL), loaded from
// System32 when first needed.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX 1
#include <windows.h>
#include <bcrypt.h>

#include <algorithm>

#include "platform/Hash.h"
#include "platform/SystemLibrary.h"

namespace platform {

namespace {

// An NTSTATUS is no Win32 error code; the failure itself is what matters.
std::error_code HashFailed() { return std::make_error_code(std::errc::io_error); }

bool Succeeded(NTSTATUS status) { return status >= 0; }

// BCryptHashData takes a ULONG count.
constexpr std::size_t MaxStep = std::size_t{1} << 30;

// bcrypt.dll is no known DLL: imported, it would be looked for first in the
// program's folder, and the tools are often run from a downloads folder
// where anyone may have left a DLL of that name. So it is loaded by its full
// System32 path, the DLLs it needs in turn searched there too.
struct Cng {
  decltype(&::BCryptOpenAlgorithmProvider) OpenAlgorithmProvider = nullptr;
  decltype(&::BCryptCloseAlgorithmProvider) CloseAlgorithmProvider = nullptr;
  decltype(&::BCryptCreateHash) CreateHash = nullptr;
  decltype(&::BCryptDestroyHash) DestroyHash = nullptr;
  decltype(&::BCryptHashData) HashData = nullptr;
  decltype(&::BCryptFinishHash) FinishHash = nullptr;
  bool Loaded() const {
    return OpenAlgorithmProvider && CloseAlgorithmProvider && CreateHash && DestroyHash && HashData && FinishHash;
  }
};

template <typename Fn>
void Find(HMODULE module, const char* name, Fn& fn) {
  fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

Cng LoadCng() {
  Cng cng;
  HMODULE module = static_cast<HMODULE>(LoadSystemLibrary("bcrypt.dll"));
  if (!module) return cng;
  Find(module, "BCryptOpenAlgorithmProvider", cng.OpenAlgorithmProvider);
  Find(module, "BCryptCloseAlgorithmProvider", cng.CloseAlgorithmProvider);
  Find(module, "BCryptCreateHash", cng.CreateHash);
  Find(module, "BCryptDestroyHash", cng.DestroyHash);
  Find(module, "BCryptHashData", cng.HashData);
  Find(module, "BCryptFinishHash", cng.FinishHash);
  return cng;
}

// Loaded once and kept for the life of the program.
const Cng& Api() {
  static const Cng cng = LoadCng();
  return cng;
}

}  // namespace

struct Sha256::State {
  BCRYPT_ALG_HANDLE Algorithm = nullptr;
  BCRYPT_HASH_HANDLE Hash = nullptr;
  std::error_code Error;

  // A hash object is used up by BCryptFinishHash; every message gets a new
  // one (the reusable flag needs Windows 8).
  void Start() {
    if (Hash != nullptr) {
      Api().DestroyHash(Hash);
      Hash = nullptr;
    }
    if (Algorithm == nullptr || !Succeeded(Api().CreateHash(Algorithm, &Hash, nullptr, 0, nullptr, 0, 0))) {
      Hash = nullptr;
      Error = HashFailed();
    }
  }
  ~State() {
    if (Hash != nullptr) Api().DestroyHash(Hash);
    if (Algorithm != nullptr) Api().CloseAlgorithmProvider(Algorithm, 0);
  }
};

Sha256::Sha256() : Impl(std::make_unique<State>()) {
  if (!Api().Loaded() ||
      !Succeeded(Api().OpenAlgorithmProvider(&Impl->Algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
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
    if (!Succeeded(Api().HashData(Impl->Hash, data, static_cast<ULONG>(step), 0))) Impl->Error = HashFailed();
    bytes = bytes.subspan(step);
  }
}

Sha256::Digest Sha256::Final(std::error_code& ec) {
  Digest digest{};
  ec = Impl->Error;
  if (!ec && !Succeeded(Api().FinishHash(Impl->Hash, reinterpret_cast<PUCHAR>(digest.data()), DigestSize, 0)))
    ec = HashFailed();
  Impl->Error.clear();
  Impl->Start();
  return digest;
}

}  // namespace platform
