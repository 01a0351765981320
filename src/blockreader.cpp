// blockreader.cpp - walks the GIF block structure: sub-block chains, colour
// tables, extension blocks and the search for the next image.
#include <bit>
#include <cstring>

#include "gifpriv.h"

static_assert(std::endian::native == std::endian::little, "colour table entries are read as little-endian words");

// Passes over a chain of data sub-blocks by seeking, never reading their data:
// one byte read and one seek per sub-block.
// On entry the stream stands at the chain's first size byte; on success just
// past its zero-size block terminator.
APIRET SkipSubBlocks(HGSTREAM hgs) {
    BYTE cbSubBlock = 0;
    APIRET rc = GsiGetByte(hgs, &cbSubBlock);
    while (rc == 0 && cbSubBlock != 0) {
        ULONG ulNewPos = 0;
        rc = GsiSetPos(hgs, cbSubBlock, GSI_SEEK_CUR, &ulNewPos);
        if (rc != 0) break;
        rc = GsiGetByte(hgs, &cbSubBlock);
    }
    return rc;
}

// Reads pclrtbl->cclrUsed entries (red, green, blue in the stream) with one
// read, and makes every entry behind them white. cclrUsed itself is kept.
// [in,out] pclrtbl: cclrUsed set by the caller to 2..256; left untouched when
// the read fails.
APIRET ReadColorTable(HGSTREAM hgs, PCOLORTABLE pclrtbl) {
    // A fixed buffer for the largest table: nothing to allocate, nothing to
    // fail; one byte more, so that each entry is one 4-byte load.
    BYTE abTable[MAX_COLOR_TABLE_BYTES + 1] = {};  // zero where a stream delivers less than it reports
    // Callers only pass 2..256; the bound keeps a wrong count inside both arrays.
    ULONG cEntries = pclrtbl->cclrUsed <= MAX_COLOR_ENTRIES ? pclrtbl->cclrUsed : MAX_COLOR_ENTRIES;
    ULONG cbBytes = 3 * cEntries;
    APIRET rc = GsiRead(hgs, abTable, cbBytes, &cbBytes);
    if (rc != 0) return rc;

    // Red, green, blue in the stream; blue, green, red, options 0 in RGB2:
    // the entry's three bytes reversed, a word at a time (byte stores per
    // field made this a tenth of the load of a small image).
    static_assert(sizeof(RGB2) == 4 && offsetof(RGB2, bBlue) == 0 && offsetof(RGB2, bRed) == 2,
                  "RGB2 is blue, green, red, options");
    for (ULONG i = 0; i < cEntries; ++i) {
        uint32_t ulRgb;  // red in the low byte
        std::memcpy(&ulRgb, abTable + 3 * i, sizeof ulRgb);
        const uint32_t ulRgb2 = __builtin_bswap32(ulRgb) >> 8;
        std::memcpy(&pclrtbl->argb2Color[i], &ulRgb2, sizeof ulRgb2);
    }
    const RGB2 rgb2White = {255, 255, 255, 0};
    for (ULONG i = cEntries; i < MAX_COLOR_ENTRIES; ++i) pclrtbl->argb2Color[i] = rgb2White;
    return 0;
}

// Advances to the next image, passing over extension blocks uninterpreted.
// On entry the stream stands at a block introducer. Returns 0 with the stream
// at the image's GID (just past its 0x2C), IFH_ERR_END_OF_DATA just past the
// trailer, or a stream service's code. Any introducer other than 0x2C and 0x3B
// is taken as an extension: a label byte and a sub-block chain follow.
APIRET FindNextImage(HGSTREAM hgs) {
    BYTE bIntroducer = 0;
    APIRET rc = GsiGetByte(hgs, &bIntroducer);
    while (rc == 0 && bIntroducer != GIF_IMAGE_INTRODUCER) {
        if (bIntroducer == GIF_TRAILER) {
            rc = IFH_ERR_END_OF_DATA;
            break;
        }
        rc = GsiGetByte(hgs, nullptr);  // the label: consumed, not looked at
        if (rc == 0) rc = SkipSubBlocks(hgs);
        if (rc == 0) rc = GsiGetByte(hgs, &bIntroducer);
    }
    return rc;
}
