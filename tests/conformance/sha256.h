// sha256.h - SHA-256 for comparing decoded pixels with the corpus digests.
#ifndef CONFORMANCE_SHA256_H
#define CONFORMANCE_SHA256_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace conformance {

// Lowercase hex digest of size bytes at data.
std::string Sha256Hex(const uint8_t* data, size_t size);

}  // namespace conformance

#endif  // CONFORMANCE_SHA256_H
