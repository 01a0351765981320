// encoder.cpp - LZWEncode: a bitmap image compressed into GIF image data
// (minimum code size, data sub-blocks, block terminator).
//
// The hot loop runs once per pixel, so the walker, the table lookup and the
// packer are inlined here in specialised forms; their named counterparts
// (NextPixel, FindMatch, OutputCode, CloseOutput) follow the same rules step
// for step, and the byte-exact tests hold both to the same output:
//  - pixels come straight from the stored rows, top row first, one row
//    address per row; padding and unused low bits are never read;
//  - the lookup is the same home slot and probe step over the same three
//    arrays, so the table holds the same strings in the same slots;
//  - codes go into a 64-bit accumulator that is stored 32 bits at a time, and
//    each sub-block leaves in one write together with its length byte.
#include <bit>
#include <cstring>

#include "gifpriv.h"

namespace {

constexpr USHORT LZW_FULL_SLOT = 4095;        // never assigned: reaching it forces a clear
constexpr USHORT WALKER_MAX_ROWS = 32768;     // the walker's row number is a SHORT

// ---- Packer --------------------------------------------------------------

// One sub-block being assembled: abBlock[0] is its length byte, the data
// follows. The spare bytes take a 32-bit store that runs past byte 255; they
// move to the front of the next sub-block.
struct SUBBLOCK {
    HGSTREAM hgs;
    APIRET rc;                 // first failed write; the encoding stops there
    BYTE abBlock[1 + SUB_BLOCK_MAX + 8];
};

// Writes the full sub-block (length byte 255 and 255 data bytes) in one call
// and moves the bytes stored past it to the front. Returns FALSE on failure.
[[gnu::noinline]] BOOL FlushFullBlock(SUBBLOCK* psb, ULONG* pcbFill) {
    psb->abBlock[0] = SUB_BLOCK_MAX;
    ULONG cbWritten = 0;
    APIRET rc = GsiWrite(psb->hgs, psb->abBlock, 1 + SUB_BLOCK_MAX, &cbWritten);
    if (rc != 0) {
        psb->rc = rc;
        return FALSE;
    }
    const ULONG cbOver = *pcbFill - SUB_BLOCK_MAX;  // 0..3
    std::memmove(psb->abBlock + 1, psb->abBlock + 1 + SUB_BLOCK_MAX, cbOver);
    *pcbFill = cbOver;
    return TRUE;
}

inline void Store32(PBYTE pb, uint32_t ul) {
    if constexpr (std::endian::native == std::endian::big) ul = __builtin_bswap32(ul);
    std::memcpy(pb, &ul, 4);
}

// ---- Walker --------------------------------------------------------------

// The pixel at column x of a stored row, packed from the most significant end.
template <int BPP>
inline USHORT PixelAt(const BYTE* pbRow, ULONG x) {
    if constexpr (BPP == 8) {
        return pbRow[x];
    } else if constexpr (BPP == 4) {
        return static_cast<USHORT>((pbRow[x >> 1] >> ((~x & 1) << 2)) & 0x0F);
    } else {
        return static_cast<USHORT>((pbRow[x >> 3] >> (7 - (x & 7))) & 1);
    }
}

// ---- The encoding loop ---------------------------------------------------

struct ENCODER {
    USHORT cMinCodeSize;
    USHORT usClearCode;
    USHORT usEndCode;
    FINDMATCH fm;
    SUBBLOCK sb;
};

inline void EmptyTable(PFINDMATCH pfm) {
    // -1 in every code entry; the other two arrays are read only in slots in use.
    std::memset(pfm->psStringTable, 0xFF, sizeof(SHORT) * STRING_TABLE_SIZE);
}

// Runs the whole image through the table and packer, codes up to and
// including the end code, then closes the data. Returns FALSE once a write
// has failed (the code is in penc->sb.rc).
template <int BPP>
BOOL EncodePixels(ENCODER* penc, const BYTE* pbData, USHORT cWidth, USHORT cHeight, ULONG cbLine) {
    PUSHORT const pusPrefixCode = penc->fm.pusPrefixCode;
    PUSHORT const pusAppendChar = penc->fm.pusAppendChar;
    PSHORT const psStringTable = penc->fm.psStringTable;
    const USHORT cFirstCodeSize = static_cast<USHORT>(penc->cMinCodeSize + 1);
    const USHORT cFirstSlot = static_cast<USHORT>(penc->usClearCode + 2);

    USHORT cNextSlot = cFirstSlot;        // next code to assign, <= 4095
    USHORT cCurCodeSize = cFirstCodeSize; // bits cNextSlot needs, <= 12
    USHORT cTopSlot = static_cast<USHORT>(1u << cFirstCodeSize);
    USHORT cOutCodeSize = cCurCodeSize;   // width of the next data code
    BOOL fFull = FALSE;                   // code 4094 assigned at a row's last pixel

    // Packer registers: cBits < 32 pending bits in ullAcc between codes.
    uint64_t ullAcc = 0;
    ULONG cBits = 0;
    ULONG cbFill = 0;                     // data bytes in sb.abBlock, < 255 between codes
    PBYTE const pbOut = penc->sb.abBlock + 1;

#define PUT_CODE(usCode, cSize)                                          \
    do {                                                                 \
        ullAcc |= static_cast<uint64_t>(usCode) << cBits;                \
        cBits += (cSize);                                                \
        if (cBits >= 32) {                                               \
            Store32(pbOut + cbFill, static_cast<uint32_t>(ullAcc));      \
            cbFill += 4;                                                 \
            ullAcc >>= 32;                                               \
            cBits -= 32;                                                 \
            if (cbFill >= SUB_BLOCK_MAX && !FlushFullBlock(&penc->sb, &cbFill)) return FALSE; \
        }                                                                \
    } while (0)

#define RESET_TABLE()                                                    \
    do {                                                                 \
        PUT_CODE(penc->usClearCode, cCurCodeSize);                       \
        cCurCodeSize = cFirstCodeSize;                                   \
        cNextSlot = cFirstSlot;                                          \
        cTopSlot = static_cast<USHORT>(1u << cFirstCodeSize);            \
        cOutCodeSize = cCurCodeSize;                                     \
        EmptyTable(&penc->fm);                                           \
    } while (0)

    PUT_CODE(penc->usClearCode, cCurCodeSize);

    const BYTE* pbRow = pbData + static_cast<size_t>(cHeight - 1) * cbLine;
    USHORT usOldCode = PixelAt<BPP>(pbRow, 0);  // the current string's code
    ULONG x = 1;
    for (LONG y = cHeight - 1; y >= 0; --y, x = 0) {
        pbRow = pbData + static_cast<size_t>(y) * cbLine;
        if (fFull) {
            // The table filled at the previous row's last pixel: that pixel
            // goes out alone, this row's first pixel starts after the clear.
            PUT_CODE(usOldCode, cCurCodeSize);
            usOldCode = PixelAt<BPP>(pbRow, 0);
            RESET_TABLE();
            fFull = FALSE;
            x = 1;
        }
        for (; x < cWidth; ++x) {
            const USHORT usNewCode = PixelAt<BPP>(pbRow, x);
            LONG lIndex = static_cast<LONG>((usNewCode << 1) ^ usOldCode);  // home slot < 4096
            SHORT sCode = psStringTable[lIndex];
            if (sCode != STRING_SLOT_EMPTY) {
                if (pusPrefixCode[lIndex] == usOldCode && pusAppendChar[lIndex] == usNewCode) {
                    usOldCode = static_cast<USHORT>(sCode);
                    continue;
                }
                // Collision: walk the probe sequence; it ends within
                // STRING_TABLE_SIZE steps, the table being never half full.
                const LONG lStep = lIndex == 0 ? 1 : STRING_TABLE_SIZE - lIndex;
                for (;;) {
                    lIndex -= lStep;
                    if (lIndex < 0) lIndex += STRING_TABLE_SIZE;
                    sCode = psStringTable[lIndex];
                    if (sCode == STRING_SLOT_EMPTY ||
                        (pusPrefixCode[lIndex] == usOldCode && pusAppendChar[lIndex] == usNewCode)) {
                        break;
                    }
                }
                if (sCode != STRING_SLOT_EMPTY) {
                    usOldCode = static_cast<USHORT>(sCode);
                    continue;
                }
            }

            // The current string ends here; the longer one gets the next code.
            PUT_CODE(usOldCode, cOutCodeSize);
            cOutCodeSize = cCurCodeSize;
            psStringTable[lIndex] = static_cast<SHORT>(cNextSlot);
            pusPrefixCode[lIndex] = usOldCode;
            pusAppendChar[lIndex] = usNewCode;
            if (++cNextSlot >= cTopSlot) {
                // The next data code still goes out at the old width.
                ++cCurCodeSize;
                cTopSlot = static_cast<USHORT>(cTopSlot << 1);
            }
            usOldCode = usNewCode;
            if (cNextSlot == LZW_FULL_SLOT) {
                // Table full: the pixel just read goes out alone at 12 bits,
                // then the clear; the next pixel starts the first new string.
                // If this was the image's last pixel, closing writes it.
                if (x + 1 < cWidth) {
                    PUT_CODE(usOldCode, cCurCodeSize);
                    usOldCode = PixelAt<BPP>(pbRow, ++x);
                    RESET_TABLE();
                } else if (y > 0) {
                    fFull = TRUE;
                }
            }
        }
    }

    PUT_CODE(usOldCode, cOutCodeSize);
    PUT_CODE(penc->usEndCode, cCurCodeSize);

#undef RESET_TABLE
#undef PUT_CODE

    // Close: the complete bytes, then the byte being filled, counted even
    // when none of its bits is used, then the terminator.
    for (; cBits >= 8; cBits -= 8, ullAcc >>= 8) {
        pbOut[cbFill++] = static_cast<BYTE>(ullAcc);
        if (cbFill == SUB_BLOCK_MAX && !FlushFullBlock(&penc->sb, &cbFill)) return FALSE;
    }
    pbOut[cbFill++] = static_cast<BYTE>(ullAcc);  // 1..255 data bytes now
    penc->sb.abBlock[0] = static_cast<BYTE>(cbFill);
    pbOut[cbFill] = 0;
    ULONG cbWritten = 0;
    APIRET rc = GsiWrite(penc->sb.hgs, penc->sb.abBlock, cbFill + 2, &cbWritten);
    if (rc != 0) {
        penc->sb.rc = rc;
        return FALSE;
    }
    return TRUE;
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
    if (cWidth == 0 || cHeight == 0 || cHeight > WALKER_MAX_ROWS) return IFH_ERR_UNSUPPORTED;

    ENCODER enc;
    auto pusPrefixCode = AllocArray<USHORT>(STRING_TABLE_SIZE);
    auto pusAppendChar = AllocArray<USHORT>(STRING_TABLE_SIZE);
    auto psStringTable = AllocArray<SHORT>(STRING_TABLE_SIZE);
    if (!pusPrefixCode || !pusAppendChar || !psStringTable) return IFH_ERR_NO_MEMORY;
    enc.fm = {pusPrefixCode.get(), pusAppendChar.get(), psStringTable.get()};
    EmptyTable(&enc.fm);

    // A 1-bit image still needs minimum code size 2, the smallest GIF has.
    const USHORT cBPP = static_cast<USHORT>(pgid->cLColorTableSize + 1);
    enc.cMinCodeSize = cBPP < LZW_MIN_CODE_SIZE_LOW ? LZW_MIN_CODE_SIZE_LOW : cBPP;
    enc.usClearCode = static_cast<USHORT>(1u << enc.cMinCodeSize);
    enc.usEndCode = static_cast<USHORT>(enc.usClearCode + 1);
    enc.sb.hgs = psir->hgs;
    enc.sb.rc = 0;

    BYTE bMinCodeSize = static_cast<BYTE>(enc.cMinCodeSize);
    ULONG cbWritten = 0;
    APIRET rc = GsiWrite(psir->hgs, &bMinCodeSize, 1, &cbWritten);
    if (rc != 0) return rc;

    // Row length as the walker computes it from the bits per pixel.
    const ULONG cbLine = ((static_cast<ULONG>(cWidth) * cBPP + 31) / 32) * 4;
    switch (cBPP) {
        case 8: EncodePixels<8>(&enc, pbData, cWidth, cHeight, cbLine); break;
        case 4: EncodePixels<4>(&enc, pbData, cWidth, cHeight, cbLine); break;
        default: EncodePixels<1>(&enc, pbData, cWidth, cHeight, cbLine); break;  // as the walker
    }
    return enc.sb.rc;
}
