// SHA-256 on POSIX systems: the program's own (platform/sha256), so that
// the tools and the stub need no crypto library of the system's.
#include "platform/Hash.h"

#include "platform/sha256/Sha256.h"

namespace platform {

struct Sha256::State {
  sha256::Hasher Hasher;
};

Sha256::Sha256() : Impl(std::make_unique<State>()) {}
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::Update(std::span<const std::byte> bytes) { Impl->Hasher.Update(bytes); }

Sha256::Digest Sha256::Final(std::error_code& ec) {
  ec.clear();
  return Impl->Hasher.Final();
}

}  // namespace platform
