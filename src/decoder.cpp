// decoder.cpp - LZWDecode: expands one image's LZW codes into bitmap rows.
//
// Codes come from the code reader's state (READCODEBUFF). Each string is
// walked back through the string table onto a stack and popped into the row
// buffer through AlignPixel, one pixel at a time; every finished row goes to
// SetLine. After the end code the rest of the image's sub-blocks is skipped.
#include "gifpriv.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace {

constexpr USHORT STACK_SIZE = LZW_TABLE_SIZE;  // no string of a valid stream is this long

// The code reader's position kept in registers while decoding: a bit offset
// into abBuffer instead of bCur/usBitsLeft/pbNext/sBytesLeft. Every byte taken
// so far is still in abBuffer (a sub-block is replaced only when its last
// byte is used up), so the two forms convert exactly; GetNextCode takes over,
// on the record, for the few codes that need the last bytes of a sub-block.
struct CODEPOS {
    ULONG ulBitPos;  // first unconsumed bit, counted from bit 0 of abBuffer[0]
    ULONG cbData;    // data bytes of the current sub-block in abBuffer
};

inline CODEPOS PosFromRecord(const READCODEBUFF& rcb) {
    ULONG cbTaken = static_cast<ULONG>(rcb.pbNext - rcb.abBuffer);
    LONG sLeft = rcb.sBytesLeft > 0 ? rcb.sBytesLeft : 0;
    return CODEPOS{cbTaken * 8 - rcb.usBitsLeft, cbTaken + static_cast<ULONG>(sLeft)};
}

inline void PosToRecord(const CODEPOS& pos, READCODEBUFF& rcb) {
    ULONG cbTaken = (pos.ulBitPos + 7) >> 3;
    rcb.pbNext = rcb.abBuffer + cbTaken;
    rcb.usBitsLeft = static_cast<USHORT>(cbTaken * 8 - pos.ulBitPos);
    rcb.sBytesLeft = static_cast<SHORT>(pos.cbData - cbTaken);
    if (cbTaken > 0) rcb.bCur = rcb.abBuffer[cbTaken - 1];
}

// Reads one code of cbCode bits. A code is taken straight from abBuffer while
// three data bytes remain from its first byte (enough for 12 bits at any bit
// offset; the fourth byte of the word load lies inside abBuffer and is masked
// off); otherwise GetNextCode reads it, loading the next sub-block when a bit
// of it is needed. FALSE when no code can be read.
inline bool ReadCode(HGSTREAM hgs, READCODEBUFF& rcb, CODEPOS& pos, USHORT cbCode, USHORT& usCode) {
    ULONG ulByte = pos.ulBitPos >> 3;
    if (ulByte + 3 <= pos.cbData) [[likely]] {
        const BYTE* pb = rcb.abBuffer + ulByte;
        uint32_t ulWord;
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(&ulWord, pb, sizeof ulWord);
        } else {
            ulWord = pb[0] | (pb[1] << 8) | (pb[2] << 16) | (static_cast<uint32_t>(pb[3]) << 24);
        }
        usCode = static_cast<USHORT>((ulWord >> (pos.ulBitPos & 7)) & ((1u << cbCode) - 1));
        pos.ulBitPos += cbCode;
        return true;
    }
    PosToRecord(pos, rcb);
    if (GetNextCode(hgs, &usCode, cbCode, &rcb) < 0) return false;
    pos = PosFromRecord(rcb);
    return true;
}

// The pixel mask for a bit count: 2^cBitCount - 1, saturated for counts that
// no bitmap has (a header is read as given, never trusted to be 1..8).
inline USHORT BitMaskFor(USHORT cBitCount) {
    return cBitCount >= 16 ? static_cast<USHORT>(0xFFFF) : static_cast<USHORT>((1u << cBitCount) - 1);
}

// The row being filled.
struct ROWSTATE {
    PBYTE pbCurLine;     // start of the row buffer
    PBYTE pbCurLinePtr;  // where the next pixel goes
    USHORT cImageWidth;  // pixels per row
    USHORT cBufferCount; // pixels still missing from the row
    USHORT usBitMask;    // applied to every index before it is stored
    USHORT cBitCount;    // bits per pixel handed to AlignPixel
    SETLINE sl;
};

// Stores pixels popped from the stack between pbStack and pbStackPtr (top
// first) into the row buffer, handing every completed row to SetLine.
// kBitCount is the bit count when it is known at compile time (8), else 0.
template <USHORT kBitCount>
inline APIRET StorePixels(PUSHORT pbStack, PUSHORT pbStackPtr, ROWSTATE& row) {
    const USHORT cBits = kBitCount ? kBitCount : row.cBitCount;
    const USHORT usMask = kBitCount ? static_cast<USHORT>((1u << kBitCount) - 1) : row.usBitMask;
    if (row.cImageWidth == 0) return IFH_ERR_SET_BITS;  // a pixel no row can hold
    PBYTE pbPtr = row.pbCurLinePtr;
    USHORT cMissing = row.cBufferCount;
    while (pbStackPtr != pbStack) {
        size_t cRun = static_cast<size_t>(pbStackPtr - pbStack);
        if (cRun > cMissing) cRun = cMissing;
        PUSHORT pbRunEnd = pbStackPtr - cRun;
        USHORT usColumn = static_cast<USHORT>(row.cImageWidth - cMissing);
        do {
            --pbStackPtr;
            pbPtr = AlignPixel(static_cast<USHORT>(*pbStackPtr & usMask), usColumn, pbPtr, cBits);
            ++usColumn;
        } while (pbStackPtr != pbRunEnd);
        cMissing = static_cast<USHORT>(cMissing - cRun);
        if (cMissing == 0) {
            if (SetLine(row.pbCurLine, &row.sl) <= 0) {
                row.pbCurLinePtr = pbPtr;
                row.cBufferCount = 0;
                return IFH_ERR_SET_BITS;
            }
            pbPtr = row.pbCurLine;
            cMissing = row.cImageWidth;
        }
    }
    row.pbCurLinePtr = pbPtr;
    row.cBufferCount = cMissing;
    return 0;
}

// The decoding loop, from the first code to the end code or a failure.
template <USHORT kBitCount>
APIRET DecodeCodes(HGSTREAM hgs, USHORT usLZWMinCodeSize, READCODEBUFF& rcb, ROWSTATE& row,
                   PUSHORT bStack, PUSHORT bSuffixes, PUSHORT usPrefixes) {
    const USHORT usClearCode = static_cast<USHORT>(1u << usLZWMinCodeSize);
    const USHORT usEndCode = static_cast<USHORT>(usClearCode + 1);
    const USHORT cFirstSlot = static_cast<USHORT>(usClearCode + 2);
    const USHORT usBitMask = row.usBitMask;
    const PUSHORT pbStackEnd = bStack + STACK_SIZE;

    USHORT cCurCodeSize = static_cast<USHORT>(usLZWMinCodeSize + 1);
    USHORT cTopSlot = static_cast<USHORT>(1u << cCurCodeSize);
    USHORT cCurSlot = cFirstSlot;
    USHORT usOldCode = 0;
    USHORT usFinChar = 0;
    USHORT usInCode = 0;
    // Set once an entry's prefix is not below its own slot (only codes the
    // standard forbids make one); walks then check every step.
    bool fTangled = false;
    CODEPOS pos = PosFromRecord(rcb);
    APIRET rc = 0;

    if (!ReadCode(hgs, rcb, pos, cCurCodeSize, usInCode)) return IFH_ERR_END_OF_DATA;

    // Data that does not open with a clear code starts as if it did: its
    // first code makes no table entry (wuffs/muybridge.gif has no opening
    // clear, and an entry built from usOldCode 0 would garble it).
    bool fFirstOfTable = usInCode != usClearCode;

    while (usInCode != usEndCode) {
        if (usInCode == usClearCode || fFirstOfTable) {
            if (usInCode == usClearCode) {
                cCurCodeSize = static_cast<USHORT>(usLZWMinCodeSize + 1);
                cCurSlot = cFirstSlot;
                cTopSlot = static_cast<USHORT>(1u << cCurCodeSize);
                fTangled = false;
                // A run of clear codes acts as one.
                do {
                    if (!ReadCode(hgs, rcb, pos, cCurCodeSize, usInCode)) return IFH_ERR_END_OF_DATA;
                } while (usInCode == usClearCode);
                if (usInCode == usEndCode) break;  // clear then end: done, nothing more is read
            }
            fFirstOfTable = false;
            // The first code of a table is a single index; it makes no entry.
            usInCode = static_cast<USHORT>(usInCode & usBitMask);
            usOldCode = usInCode;
            usFinChar = usInCode;
            bStack[0] = usInCode;
            rc = StorePixels<kBitCount>(bStack, bStack + 1, row);
            if (rc != 0) return rc;
        } else {
            PUSHORT pbStackPtr = bStack;
            USHORT usCurCode = usInCode;
            if (usInCode >= cCurSlot) {
                // Not yet in the table: the previous string and its own first index.
                usCurCode = usOldCode;
                *pbStackPtr++ = usFinChar;
            }
            if (usCurCode >= cFirstSlot) {
                if (usCurCode >= cCurSlot) return IFH_ERR_BAD_DATA;  // not defined since the clear
                if (!fTangled) {
                    // Every prefix lies below its slot, so the walk strictly
                    // descends through defined entries: at most 4090 pushes.
                    do {
                        *pbStackPtr++ = bSuffixes[usCurCode];
                        usCurCode = usPrefixes[usCurCode];
                    } while (usCurCode >= cFirstSlot);
                } else {
                    // Prefixes may point up or round in a loop: every step is
                    // checked, and the stack bounds the walk at 4096 pushes.
                    do {
                        if (usCurCode >= cCurSlot || pbStackPtr == pbStackEnd - 1) return IFH_ERR_BAD_DATA;
                        *pbStackPtr++ = bSuffixes[usCurCode];
                        usCurCode = usPrefixes[usCurCode];
                    } while (usCurCode >= cFirstSlot);
                }
            }
            *pbStackPtr++ = usCurCode;  // the string's first index

            if (cCurSlot < cTopSlot) {
                usFinChar = usCurCode;
                bSuffixes[cCurSlot] = usFinChar;
                usPrefixes[cCurSlot] = usOldCode;
                if (usOldCode >= cCurSlot) fTangled = true;
                ++cCurSlot;
                usOldCode = usInCode;
            }
            if (cCurSlot >= cTopSlot && cCurCodeSize < LZW_MAX_CODE_BITS) {
                cTopSlot = static_cast<USHORT>(cTopSlot << 1);
                ++cCurCodeSize;
            }
            rc = StorePixels<kBitCount>(bStack, pbStackPtr, row);
            if (rc != 0) return rc;
        }
        if (!ReadCode(hgs, rcb, pos, cCurCodeSize, usInCode)) return IFH_ERR_END_OF_DATA;
    }
    return 0;
}

}  // namespace

// [in] hgs at the minimum code size byte; [in] hps with the bitmap selected;
// [in,out] pbi2: cx, cy, cBitCount read, ulIdentifier set to 0; [in] usInterlace.
APIRET LZWDecode(HGSTREAM hgs, HPS hps, PBITMAPINFO2 pbi2, USHORT usInterlace) {
    BYTE b = 0;
    APIRET rc = GsiGetByte(hgs, &b);
    if (rc != 0) return rc;
    const USHORT usLZWMinCodeSize = b;
    if (usLZWMinCodeSize < LZW_MIN_CODE_SIZE_LOW || usLZWMinCodeSize > LZW_MIN_CODE_SIZE_HIGH)
        return IFH_ERR_BAD_CODE_SIZE;

    READCODEBUFF rcb;
    rcb.sBytesLeft = 0;
    rcb.usBitsLeft = 0;
    rcb.pbNext = rcb.abBuffer;
    rcb.bCur = 0;
    // Whole words are loaded from abBuffer; bytes past the sub-block's data
    // are masked off, but must not be indeterminate.
    std::memset(rcb.abBuffer, 0, sizeof rcb.abBuffer);

    ROWSTATE row;
    row.cBitCount = pbi2->cBitCount;
    row.usBitMask = BitMaskFor(row.cBitCount);
    row.sl.hps = hps;
    row.sl.usInterlace = static_cast<UCHAR>(usInterlace & 0xFF);
    row.sl.cHeight = static_cast<USHORT>(pbi2->cy & 0xFFFF);
    row.sl.cWidth = static_cast<USHORT>(pbi2->cx & 0xFFFF);
    row.sl.cy = static_cast<SHORT>(row.sl.cHeight - 1);
    row.sl.cInterlacePass = 1;
    row.sl.pbi2 = pbi2;
    pbi2->ulIdentifier = 0;

    // One bitmap row, padded to 32 bits, cleared once so that bits no pixel
    // writes (the padding, the missing tail of a short only row) are defined.
    const uint64_t cbLine = PXL_ROW_BYTES(pbi2->cx, row.cBitCount);
    auto bStack = AllocArray<USHORT>(STACK_SIZE);
    auto bSuffixes = AllocArray<USHORT>(LZW_TABLE_SIZE);
    auto usPrefixes = AllocArray<USHORT>(LZW_TABLE_SIZE);
    std::unique_ptr<BYTE[]> pbCurLine;
    if (cbLine <= SIZE_MAX) pbCurLine.reset(new (std::nothrow) BYTE[static_cast<size_t>(cbLine)]());
    if (!bStack || !bSuffixes || !usPrefixes || !pbCurLine) return IFH_ERR_NO_MEMORY;

    row.pbCurLine = pbCurLine.get();
    row.pbCurLinePtr = row.pbCurLine;
    row.cImageWidth = static_cast<USHORT>(pbi2->cx & 0xFFFF);
    row.cBufferCount = row.cImageWidth;

    if (row.cBitCount == 8)
        rc = DecodeCodes<8>(hgs, usLZWMinCodeSize, rcb, row, bStack.get(), bSuffixes.get(), usPrefixes.get());
    else
        rc = DecodeCodes<0>(hgs, usLZWMinCodeSize, rcb, row, bStack.get(), bSuffixes.get(), usPrefixes.get());

    // A partly filled last row goes out with the pixels it has.
    if (rc == 0 && row.cBufferCount != row.cImageWidth) {
        if (SetLine(row.pbCurLine, &row.sl) <= 0) rc = IFH_ERR_SET_BITS;
    }
    if (rc == 0) rc = SkipSubBlocks(hgs);
    return rc;
}
