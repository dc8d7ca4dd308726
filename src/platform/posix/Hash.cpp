// SHA-256 on POSIX systems through OpenSSL's libcrypto (the EVP interface).
#include "platform/Hash.h"

#include <openssl/evp.h>

namespace platform {

namespace {

// libcrypto keeps its reasons in its own error queue, not in errno.
std::error_code HashFailed() { return std::make_error_code(std::errc::io_error); }

}  // namespace

struct Sha256::State {
  EVP_MD_CTX* Context = EVP_MD_CTX_new();
  std::error_code Error;

  void Start() {
    if (Context == nullptr || EVP_DigestInit_ex(Context, EVP_sha256(), nullptr) != 1) Error = HashFailed();
  }
  ~State() { EVP_MD_CTX_free(Context); }
};

Sha256::Sha256() : Impl(std::make_unique<State>()) { Impl->Start(); }
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::Update(std::span<const std::byte> bytes) {
  if (Impl->Error || bytes.empty()) return;
  if (EVP_DigestUpdate(Impl->Context, bytes.data(), bytes.size()) != 1) Impl->Error = HashFailed();
}

Sha256::Digest Sha256::Final(std::error_code& ec) {
  Digest digest{};
  unsigned int length = 0;
  ec = Impl->Error;
  if (!ec && (EVP_DigestFinal_ex(Impl->Context, reinterpret_cast<unsigned char*>(digest.data()), &length) != 1 ||
              length != DigestSize))
    ec = HashFailed();
  Impl->Error.clear();
  Impl->Start();
  return digest;
}

}  // namespace platform
