// gifread.h - an animation read from a structure scan the program already
// made of the same bytes (pxl scans a GIF for its messages), so the file is
// scanned once. Not installed: the structure scanner is not a public
// library; programs call ReadAnimation.
#ifndef PXL_GIFREAD_H
#define PXL_GIFREAD_H

#include <cstdint>
#include <span>

#include "gifscan.h"
#include "gifwriter.h"

namespace gifwriter {

// The limits ReadAnimation scans with: every block but images listed whole
// (Scan::blocks), no comment text or application names kept beside them.
gifscan::ScanLimits ReadLimits() noexcept;

// ReadAnimation from `scan`, a scan of `bytes` made with ReadLimits() (with
// other limits, blocks are missing from the animation).
ReadStatus ReadScannedAnimation(std::span<const uint8_t> bytes, const gifscan::Scan& scan,
                                Animation* animation) noexcept;

}  // namespace gifwriter

#endif  // PXL_GIFREAD_H
