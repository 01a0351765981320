// sha256.h - SHA-256 for comparing decoded pixels with the corpus digests.
#ifndef PXL_TEST_SHA256_H
#define PXL_TEST_SHA256_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pxltest {

// Lowercase hex digest of size bytes at data.
std::string Sha256Hex(const uint8_t* data, size_t size);

inline std::string Sha256Hex(const std::vector<uint8_t>& data) { return Sha256Hex(data.data(), data.size()); }

}  // namespace pxltest

#endif  // PXL_TEST_SHA256_H
