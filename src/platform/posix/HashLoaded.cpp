// SHA-256 through libcrypto loaded when first needed (dlopen), for the stub:
// a self-build file must start on systems without libcrypto, and only a
// checksum check needs it. The same EVP calls as the linked form.
#include <dlfcn.h>
#include <openssl/evp.h>

#include "platform/Hash.h"

namespace platform {

namespace {

// The types come from the OpenSSL header through decltype, which evaluates nothing, so naming the
// functions here creates no link-time need for libcrypto.
struct Crypto {
  decltype(&EVP_MD_CTX_new) ContextNew = nullptr;
  decltype(&EVP_MD_CTX_free) ContextFree = nullptr;
  decltype(&EVP_sha256) Sha256 = nullptr;
  decltype(&EVP_DigestInit_ex) Init = nullptr;
  decltype(&EVP_DigestUpdate) Update = nullptr;
  decltype(&EVP_DigestFinal_ex) Final = nullptr;
  bool Loaded = false;
};

template <class T>
void Resolve(void* library, const char* name, T& target) {
  target = reinterpret_cast<T>(::dlsym(library, name));
}

// The first call loads the library and later calls reuse the outcome, a failure included. The
// handle is never closed, because the pointers must stay valid until the program ends.
const Crypto& Library() {
  static const Crypto crypto = [] {
    Crypto c;
    void* library = nullptr;
    for (const char* name : {"libcrypto.so.3", "libcrypto.so.1.1", "libcrypto.so"})
      if ((library = ::dlopen(name, RTLD_NOW | RTLD_LOCAL)) != nullptr) break;
    if (library == nullptr) return c;
    Resolve(library, "EVP_MD_CTX_new", c.ContextNew);
    Resolve(library, "EVP_MD_CTX_free", c.ContextFree);
    Resolve(library, "EVP_sha256", c.Sha256);
    Resolve(library, "EVP_DigestInit_ex", c.Init);
    Resolve(library, "EVP_DigestUpdate", c.Update);
    Resolve(library, "EVP_DigestFinal_ex", c.Final);
    // All or nothing: one missing symbol counts as no library, so callers test Loaded once and not
    // each pointer.
    c.Loaded = c.ContextNew && c.ContextFree && c.Sha256 && c.Init && c.Update && c.Final;
    return c;
  }();
  return crypto;
}

std::error_code HashFailed() { return std::make_error_code(std::errc::io_error); }

}  // namespace

struct Sha256::State {
  EVP_MD_CTX* Context = nullptr;
  // The first failure stays here, turns later updates into no-ops and is reported by Final.
  std::error_code Error;

  State() {
    if (!Library().Loaded) {
      Error = std::make_error_code(std::errc::function_not_supported);  // no libcrypto on this system
      return;
    }
    Context = Library().ContextNew();
  }
  // Begins a new hash, both at construction and after each Final, reusing the one context.
  void Start() {
    if (!Library().Loaded) return;
    if (Context == nullptr || Library().Init(Context, Library().Sha256(), nullptr) != 1) Error = HashFailed();
  }
  ~State() {
    if (Context) Library().ContextFree(Context);
  }
};

Sha256::Sha256() : Impl(std::make_unique<State>()) { Impl->Start(); }
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::Update(std::span<const std::byte> bytes) {
  if (Impl->Error || bytes.empty()) return;
  if (Library().Update(Impl->Context, bytes.data(), bytes.size()) != 1) Impl->Error = HashFailed();
}

Sha256::Digest Sha256::Final(std::error_code& ec) {
  Digest digest{};
  unsigned int length = 0;
  ec = Impl->Error;
  // A stored error skips the library call, so a missing library's null pointers are never called.
  if (!ec && (Library().Final(Impl->Context, reinterpret_cast<unsigned char*>(digest.data()), &length) != 1 ||
              length != DigestSize))
    ec = HashFailed();
  // Cleared before Start, which may set a new error. Without the library the error must stay,
  // since Start returns early and would not set it again.
  if (Library().Loaded) Impl->Error.clear();
  Impl->Start();
  return digest;
}

}  // namespace platform
