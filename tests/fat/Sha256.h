// SHA-256 of a byte string as lower-case hex, for comparing recovered bytes
// with the manifests the fixture scripts wrote (nettle, as the recovery's
// own digests).
#pragma once

#include <nettle/sha2.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace tarnwick::test {

inline std::string Sha256Hex(std::string_view data) {
  sha256_ctx ctx;
  sha256_init(&ctx);
  sha256_update(&ctx, data.size(), reinterpret_cast<const std::uint8_t*>(data.data()));
  std::uint8_t digest[SHA256_DIGEST_SIZE];
  sha256_digest(&ctx, sizeof digest, digest);
  std::string hex;
  char part[3];
  for (std::uint8_t b : digest) {
    std::snprintf(part, sizeof part, "%02x", b);
    hex += part;
  }
  return hex;
}

}  // namespace tarnwick::test
