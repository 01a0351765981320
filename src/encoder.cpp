// encoder.cpp - LZWEncode: a bitmap image compressed into GIF image data
// (minimum code size, data sub-blocks, block terminator) by the LZW
// encoder's library (lzw/), written to the save's stream.
//
// The library walks the stored rows in place, top row first: the bitmap's
// rows are stored bottom first, so the walk starts at the last stored row
// and steps back one padded row at a time.
#include <algorithm>

#include "gifpriv.h"
#include "lzwencoder.h"

namespace {

// The save's stream as the library's sink; the first failed write's code is
// kept here for LZWEncode to return.
struct STREAMSINK {
    HGSTREAM hgs;
    APIRET rc;  // 0, or the failed write's code
};

int WriteToStream(void* pv, const uint8_t* pb, size_t cb) {
    STREAMSINK* const pss = static_cast<STREAMSINK*>(pv);
    ULONG cbWritten = 0;
    pss->rc = GsiWrite(pss->hgs, const_cast<uint8_t*>(pb), static_cast<ULONG>(cb), &cbWritten);
    return pss->rc != 0;
}

}  // namespace

// [in] psir: only its stream is used, positioned after the image descriptor.
// [in] pgid: width, height and cLColorTableSize (bits per pixel - 1).
// [in] pbData: cHeight stored rows, bottom first, each padded to 32 bits.
// Returns 0; IFH_ERR_UNSUPPORTED for a size the walker cannot walk (nothing
// written); IFH_ERR_NO_MEMORY (nothing written); or the first failed write's
// code, at which the encoding stopped.
APIRET LZWEncode(PSAVEIMAGEREQ psir, PGID pgid, PBYTE pbData) {
    const USHORT cWidth = pgid->cWidth;
    const USHORT cHeight = pgid->cHeight;
    if (cWidth == 0 || cHeight == 0 || cHeight > IFH_GIF_MAX_ROWS) return IFH_ERR_UNSUPPORTED;

    // A 1-bit image still needs minimum code size 2, the smallest GIF has.
    const USHORT cBPP = static_cast<USHORT>(pgid->cLColorTableSize + 1);
    const ULONG cbLine = static_cast<ULONG>(PXL_ROW_BYTES(cWidth, cBPP));
    const LZWROWS rows{pbData + static_cast<size_t>(cHeight - 1) * cbLine, -static_cast<ptrdiff_t>(cbLine), cWidth,
                       cHeight, cBPP, std::max(cBPP, LZW_MIN_CODE_SIZE_LOW)};

    STREAMSINK ss{psir->hgs, 0};
    const GifLzwSink sink{WriteToStream, &ss};
    const GifLzwResult r = LzwEncodeRows(&rows, &sink);
    if (r.status == GIFLZW_ERR_NO_MEMORY) return IFH_ERR_NO_MEMORY;
    return ss.rc;
}
