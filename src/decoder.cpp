// decoder.cpp - LZWDecode: expands one image's LZW codes into bitmap rows.
//
// Codes come from the code reader's state (READCODEBUFF). Each string is
// walked back through the string table onto a stack and popped into the row
// buffer through AlignPixel, one pixel at a time; every finished row goes to
// SetLine. The image is complete once its last row is stored: no further code
// is read, whatever the data still holds. After that, or after an end code,
// the rest of the image's sub-blocks is skipped.
#include "gifpriv.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>

namespace {

constexpr USHORT STACK_SIZE = LZW_TABLE_SIZE;  // no string of a valid stream is this long
// Strings of up to this many indices are stored at 8 bits without a loop.
// The strings of wuffs/harvesters.gif average 2.4 indices; the loop's set-up
// cost more than the stores (callgrind: 38.1 -> 36.5 instructions a pixel).
constexpr size_t SHORT_RUN = 8;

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

// A code read by GetNextCode, and the reader's position after it.
struct SLOWCODE {
    LONG lCode;  // the code, or -1 when none could be read
    CODEPOS pos;
};

// Reads one code through GetNextCode, on the record: the path for codes that
// need the last bytes of a sub-block or the next sub-block. Kept out of line
// so that the decoding loop keeps its state in registers.
[[gnu::noinline]] SLOWCODE ReadCodeSlow(HGSTREAM hgs, READCODEBUFF* prcb, CODEPOS pos, USHORT cbCode) {
    PosToRecord(pos, *prcb);
    USHORT usCode = 0;
    if (GetNextCode(hgs, &usCode, cbCode, prcb) < 0) return SLOWCODE{-1, pos};
    return SLOWCODE{usCode, PosFromRecord(*prcb)};
}

// Loads the little-endian 32-bit word at pb.
inline uint32_t LoadWord(const BYTE* pb) {
    uint32_t ulWord;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&ulWord, pb, sizeof ulWord);
    } else {
        ulWord = pb[0] | (pb[1] << 8) | (pb[2] << 16) | (static_cast<uint32_t>(pb[3]) << 24);
    }
    return ulWord;
}

// The pixel mask for a bit count: 2^cBitCount - 1, saturated for counts that
// no bitmap has (a header is read as given, never trusted to be 1..8).
inline USHORT BitMaskFor(USHORT cBitCount) {
    return cBitCount >= 16 ? static_cast<USHORT>(0xFFFF) : static_cast<USHORT>((1u << cBitCount) - 1);
}

// AlignPixel, folded for a bit count fixed at compile time (kBitCount 1, 4
// or 8), else for the count the header gives.
template <USHORT kBitCount>
inline PBYTE StoreIndex(USHORT usIndex, USHORT usColumn, PBYTE pbPos, USHORT cBitCount) {
    if constexpr (kBitCount != 0) return AlignPixelFixed<kBitCount>(usIndex, usColumn, pbPos);
    else return AlignPixel(usIndex, usColumn, pbPos, cBitCount);
}

// ---- Packed depths ---------------------------------------------------------

// At 1 and 4 bits a byte holds a whole number of pixels (8 or 2). A run is
// stored byte by byte: each byte is built in a register and written once,
// with one AlignPixel per pixel whose column is known modulo the byte, so
// the compiler folds every shift and mask. A byte the run only partly covers
// starts from its stored value, so pixels outside the run keep their bits;
// a byte the run covers whole starts from 0, since each of its bits is set.
template <USHORT kBits>
constexpr unsigned PIXELS_PER_BYTE = 8 / kBits;

// Stores pixels kFirst .. kEnd - 1 of the byte whose first column is
// usByteCol (a multiple of the pixels per byte), taking pixel k from
// pbFrom[k - kFirst].
template <USHORT kBits, unsigned kFirst, unsigned kEnd>
[[gnu::always_inline]] inline void PutPixels(BYTE& bByte, const USHORT* pbFrom, USHORT usByteCol) {
    constexpr USHORT usMask = static_cast<USHORT>((1u << kBits) - 1);
    [&]<unsigned... k>(std::integer_sequence<unsigned, k...>) __attribute__((always_inline)) {
        (AlignPixelFixed<kBits>(static_cast<USHORT>(pbFrom[k] & usMask), static_cast<USHORT>(usByteCol + kFirst + k),
                                &bByte),
         ...);
    }(std::make_integer_sequence<unsigned, kEnd - kFirst>{});
}

// Calls f(std::integral_constant<unsigned, u>) for u in 0..7, so that each
// case is compiled with u known.
template <typename F>
[[gnu::always_inline]] inline void WithConstant(unsigned u, F&& f) {
    switch (u) {
        case 0: f(std::integral_constant<unsigned, 0>{}); break;
        case 1: f(std::integral_constant<unsigned, 1>{}); break;
        case 2: f(std::integral_constant<unsigned, 2>{}); break;
        case 3: f(std::integral_constant<unsigned, 3>{}); break;
        case 4: f(std::integral_constant<unsigned, 4>{}); break;
        case 5: f(std::integral_constant<unsigned, 5>{}); break;
        case 6: f(std::integral_constant<unsigned, 6>{}); break;
        default: f(std::integral_constant<unsigned, 7>{}); break;
    }
}

// Stores cRun (>= 1) pixels from pbFrom at column usColumn, whose byte is
// pbTo; returns the byte of the column after the run.
template <USHORT kBits>
[[gnu::always_inline]] inline PBYTE StorePackedRun(const USHORT* __restrict pbFrom, size_t cRun, USHORT usColumn,
                                                   PBYTE __restrict pbTo) {
    constexpr unsigned K = PIXELS_PER_BYTE<kBits>;
    constexpr USHORT usMask = static_cast<USHORT>((1u << kBits) - 1);
    const unsigned uFirst = usColumn & (K - 1);
    USHORT usByteCol = static_cast<USHORT>(usColumn & ~(K - 1));
    if (uFirst != 0) {
        // The byte the run starts in: its first pixels are the row's already.
        BYTE bByte = *pbTo;
        if (cRun < K - uFirst) {
            // The run ends inside it too (only at 1 bit).
            for (size_t i = 0; i < cRun; ++i)
                AlignPixelFixed<kBits>(static_cast<USHORT>(pbFrom[i] & usMask), static_cast<USHORT>(usColumn + i),
                                       &bByte);
            *pbTo = bByte;
            return pbTo;
        }
        WithConstant(uFirst, [&](auto kFirst) __attribute__((always_inline)) {
            if constexpr (kFirst() > 0 && kFirst() < K) PutPixels<kBits, kFirst(), K>(bByte, pbFrom, usByteCol);
        });
        *pbTo++ = bByte;
        pbFrom += K - uFirst;
        cRun -= K - uFirst;
        usByteCol = static_cast<USHORT>(usByteCol + K);
    }
    const size_t cBytes = cRun / K;
    for (size_t j = 0; j < cBytes; ++j) {
        BYTE bByte = 0;
        PutPixels<kBits, 0, K>(bByte, pbFrom + j * K, static_cast<USHORT>(usByteCol + j * K));
        pbTo[j] = bByte;
    }
    pbTo += cBytes;
    pbFrom += cBytes * K;
    usByteCol = static_cast<USHORT>(usByteCol + cBytes * K);
    cRun &= K - 1;
    if (cRun != 0) {
        // The byte the run ends in: its last pixels keep what they held.
        BYTE bByte = *pbTo;
        WithConstant(static_cast<unsigned>(cRun), [&](auto kEnd) __attribute__((always_inline)) {
            if constexpr (kEnd() > 0 && kEnd() < K) PutPixels<kBits, 0, kEnd()>(bByte, pbFrom, usByteCol);
        });
        *pbTo = bByte;
    }
    return pbTo;
}

// The row being filled, and where finished rows go.
struct ROWSTATE {
    PBYTE pbCurLine;     // start of the row buffer
    PBYTE pbCurLinePtr;  // where the next pixel goes
    USHORT cImageWidth;  // pixels per row
    USHORT cBufferCount; // pixels still missing from the row
    USHORT usBitMask;    // applied to every index before it is stored
    USHORT cBitCount;    // bits per pixel handed to AlignPixel
    USHORT cRowsLeft;    // rows not yet handed to SetLine; the image is complete at 0
    bool fComplete;      // set when the last row has been stored
    SETLINE sl;
};

// The decoding loop, from the first code to the end code or a failure. The
// hot state lives in locals whose addresses are never taken, and goes back
// into row when the loop ends. kBitCount is the bit count when it is fixed at
// compile time (8, 4 or 1, so that AlignPixel folds to a few operations; at 8
// it is a byte store), else 0.
//
// The stack grows downwards from bStack + STACK_SIZE: the walk pushes a
// string's last index first, so popping it top first reads upwards through
// memory in the string's own order, a loop the compiler vectorises for long
// strings. Measured with callgrind, instructions a pixel (giflib's in
// brackets): wuffs/harvesters.gif 30 (85), noise 34 (104), flat content 7.6
// (34), a 1-bit text page 11.9 (37), 16 dithered colours at 4 bits 15.4 (39).
template <USHORT kBitCount>
APIRET DecodeCodes(HGSTREAM hgs, USHORT usLZWMinCodeSize, READCODEBUFF& rcb, ROWSTATE& row, PUSHORT pusTables) {
    // One base register reaches all three arrays.
    const PUSHORT bSuffixes = pusTables;
    // usPrefixes(c) is read as bSuffixes[LZW_TABLE_SIZE + c], so that one
    // register holds the base of both tables.
    auto usPrefixes = [bSuffixes](size_t c) __attribute__((always_inline)) -> USHORT& {
        return bSuffixes[LZW_TABLE_SIZE + c];
    };
    const PUSHORT bStack = pusTables + 2 * LZW_TABLE_SIZE;
    const USHORT cBitCount = kBitCount ? kBitCount : row.cBitCount;
    const USHORT usBitMask = kBitCount ? static_cast<USHORT>((1u << kBitCount) - 1) : row.usBitMask;
    const USHORT usClearCode = static_cast<USHORT>(1u << usLZWMinCodeSize);
    const USHORT usEndCode = static_cast<USHORT>(usClearCode + 1);
    const USHORT cFirstSlot = static_cast<USHORT>(usClearCode + 2);
    const PUSHORT pbStackTop = bStack + STACK_SIZE;  // the empty stack
    const PBYTE pbCurLine = row.pbCurLine;
    const USHORT cImageWidth = row.cImageWidth;
    const BYTE* const abBuffer = rcb.abBuffer;

    USHORT cCurCodeSize = static_cast<USHORT>(usLZWMinCodeSize + 1);
    ULONG ulCodeMask = (1u << cCurCodeSize) - 1;
    USHORT cTopSlot = static_cast<USHORT>(1u << cCurCodeSize);
    USHORT cCurSlot = cFirstSlot;
    USHORT usOldCode = 0;
    USHORT usFinChar = 0;
    USHORT usInCode = 0;
    // Set when an entry may get a prefix that is not below its own slot
    // (only after codes the standard forbids); walks then check every step.
    bool fTangled = false;
    PBYTE pbCurLinePtr = pbCurLine;
    USHORT cBufferCount = row.cBufferCount;
    CODEPOS pos = PosFromRecord(rcb);

    // Codes are taken straight from abBuffer while the bit position lies
    // before ulFastEnd: three data bytes from its byte on, enough for 12 bits
    // at any bit offset (the fourth byte of the word load lies inside
    // abBuffer and is masked off).
    auto fastEnd = [](const CODEPOS& p) -> ULONG { return p.cbData >= 3 ? (p.cbData - 2) * 8 : 0; };
    ULONG ulFastEnd = fastEnd(pos);
    auto readCode = [&]() -> bool {
        if (pos.ulBitPos < ulFastEnd) [[likely]] {
            usInCode = static_cast<USHORT>((LoadWord(abBuffer + (pos.ulBitPos >> 3)) >> (pos.ulBitPos & 7)) &
                                           ulCodeMask);
            pos.ulBitPos += cCurCodeSize;
            return true;
        }
        SLOWCODE sc = ReadCodeSlow(hgs, &rcb, pos, cCurCodeSize);
        pos = sc.pos;
        ulFastEnd = fastEnd(pos);
        usInCode = static_cast<USHORT>(sc.lCode);
        return sc.lCode >= 0;
    };
    // A completed row goes to SetLine; the next one starts at column 0.
    // FALSE when SetLine refuses it, and also once the image's last row is
    // stored (fComplete tells the two apart): either way decoding stops.
    auto finishRow = [&]() -> bool {
        if (SetLine(pbCurLine, &row.sl) <= 0) return false;
        pbCurLinePtr = pbCurLine;
        cBufferCount = cImageWidth;
        if (--row.cRowsLeft == 0) {
            row.fComplete = true;
            return false;
        }
        return true;
    };
    auto storePixel = [&](USHORT v) -> bool {
        pbCurLinePtr = StoreIndex<kBitCount>(static_cast<USHORT>(v & usBitMask),
                                             static_cast<USHORT>(cImageWidth - cBufferCount), pbCurLinePtr, cBitCount);
        return --cBufferCount != 0 || finishRow();
    };
    // Stores cRun pixels popped from pbFrom upwards at the current position;
    // the row does not fill up on the way.
    auto storeRun = [&](const USHORT* __restrict pbFrom, size_t cRun) {
        PBYTE __restrict pbTo = pbCurLinePtr;
        const USHORT usColumn = static_cast<USHORT>(cImageWidth - cBufferCount);
        auto store = [&](size_t i) {
            StoreIndex<kBitCount>(static_cast<USHORT>(pbFrom[i] & usBitMask), static_cast<USHORT>(usColumn + i),
                                  pbTo + i, cBitCount);
        };
        if (kBitCount == 8 && cRun <= SHORT_RUN) {
            // Most strings of photographs are this short. At 8 bits each
            // pixel is a byte of its own, so they are stored without a loop
            // (a loop's set-up costs more than the stores).
            switch (cRun) {
                case 8: store(7); [[fallthrough]];
                case 7: store(6); [[fallthrough]];
                case 6: store(5); [[fallthrough]];
                case 5: store(4); [[fallthrough]];
                case 4: store(3); [[fallthrough]];
                case 3: store(2); [[fallthrough]];
                case 2: store(1); [[fallthrough]];
                default: store(0);
            }
            pbTo += cRun;
        } else {
            for (size_t i = 0; i < cRun; ++i)
                pbTo = StoreIndex<kBitCount>(static_cast<USHORT>(pbFrom[i] & usBitMask),
                                             static_cast<USHORT>(usColumn + i), pbTo, cBitCount);
        }
        pbCurLinePtr = pbTo;
        cBufferCount = static_cast<USHORT>(cBufferCount - cRun);
    };
    // At 1 and 4 bits, inline in the loop (its call cost more than the
    // stores of a short string: text page 13.1 -> 12.7 instructions a pixel;
    // at 8 bits the call is cheaper than the code it would put in the loop).
    auto storeAnyRun = [&](const USHORT* __restrict pbFrom, size_t cRun) __attribute__((always_inline)) {
        if constexpr (kBitCount == 1 || kBitCount == 4) {
            pbCurLinePtr = StorePackedRun<kBitCount>(pbFrom, cRun, static_cast<USHORT>(cImageWidth - cBufferCount),
                                                     pbCurLinePtr);
            cBufferCount = static_cast<USHORT>(cBufferCount - cRun);
        } else {
            storeRun(pbFrom, cRun);
        }
    };
    // Pops the stack from pbStackPtr up to its top into the row, handing
    // every row it completes to SetLine.
    auto storeStack = [&](PUSHORT pbStackPtr) -> bool {
        size_t cLeft = static_cast<size_t>(pbStackTop - pbStackPtr);
        if (cLeft < cBufferCount) [[likely]] {
            storeAnyRun(pbStackPtr, cLeft);
            return true;
        }
        while (cLeft != 0) {
            size_t cRun = cLeft < cBufferCount ? cLeft : cBufferCount;
            storeAnyRun(pbStackPtr, cRun);
            pbStackPtr += cRun;
            cLeft -= cRun;
            if (cBufferCount == 0 && !finishRow()) return false;
        }
        return true;
    };
    // Adds the entry for the code just expanded, whose first index is
    // usFirst, and widens the codes when the next slot needs another bit.
    // With the table full nothing changes.
    auto addEntry = [&](USHORT usFirst) {
        if (cCurSlot < cTopSlot) {
            usFinChar = usFirst;
            bSuffixes[cCurSlot] = usFinChar;
            usPrefixes(cCurSlot) = usOldCode;
            usOldCode = usInCode;
            if (++cCurSlot == cTopSlot && cCurCodeSize < LZW_MAX_CODE_BITS) {
                cTopSlot = static_cast<USHORT>(cTopSlot << 1);
                ++cCurCodeSize;
                ulCodeMask = (1u << cCurCodeSize) - 1;
            }
        }
    };
    // The first code of a table is a single index and makes no entry.
    // Masked, it can still be a string code when the bitmap has more bits
    // than the code size: the next entry then gets a prefix not below its slot.
    auto startTable = [&]() -> bool {
        usInCode = static_cast<USHORT>(usInCode & usBitMask);
        usOldCode = usInCode;
        usFinChar = usInCode;
        if (usInCode >= cFirstSlot) fTangled = true;
        // At minimum code size 1 the first free slot, 4, is already past the
        // 2-bit codes: the code after this one is 3 bits wide.
        if (cCurSlot == cTopSlot) {
            cTopSlot = static_cast<USHORT>(cTopSlot << 1);
            ++cCurCodeSize;
            ulCodeMask = (1u << cCurCodeSize) - 1;
        }
        return storePixel(usInCode);
    };
    auto finish = [&](APIRET rcEnd) -> APIRET {
        row.pbCurLinePtr = pbCurLinePtr;
        row.cBufferCount = cBufferCount;
        return rcEnd;
    };
    // A store stopped: the image is complete, or SetLine refused a row.
    auto storeStopped = [&]() -> APIRET { return finish(row.fComplete ? 0 : IFH_ERR_SET_BITS); };

    if (!readCode()) return finish(IFH_ERR_END_OF_DATA);
    // Data that does not open with a clear code starts as if it did: its
    // first code makes no table entry (wuffs/muybridge.gif has no opening
    // clear, and an entry built from usOldCode 0 would garble it).
    if (usInCode != usClearCode && usInCode != usEndCode) {
        if (!startTable()) return storeStopped();
        if (!readCode()) return finish(IFH_ERR_END_OF_DATA);
    }

    for (;;) {
        if (usInCode < usClearCode) {
            // A single index is its own string: it goes straight to the row
            // (on the stack it would be pushed and popped at once).
            addEntry(usInCode);
            if (!storePixel(usInCode)) return storeStopped();
        } else if (usInCode >= cFirstSlot) {
            PUSHORT pbStackPtr = pbStackTop;
            USHORT usCurCode = usInCode;
            if (usInCode >= cCurSlot) {
                // Not yet in the table: the previous string and its own first
                // index. A code above the free slot leaves a previous code that
                // the next entry takes as a prefix not below its own slot.
                if (usOldCode >= cCurSlot) return finish(IFH_ERR_BAD_DATA);  // not defined since the clear
                if (usInCode > cCurSlot) fTangled = true;
                usCurCode = usOldCode;
                *--pbStackPtr = usFinChar;
            }
            if (!fTangled) [[likely]] {
                // Every prefix lies below its slot, so the walk strictly
                // descends through defined entries: at most 4090 pushes.
                // Two steps a turn share one move of the stack pointer
                // (callgrind: text page 12.4 -> 11.9, 16 colours 16.0 ->
                // 15.4, flat 8.0 -> 7.6 instructions a pixel; the walk
                // variable stays a USHORT, which the compiler keeps in one
                // register without re-extending it).
                while (usCurCode >= cFirstSlot) {
                    pbStackPtr[-1] = bSuffixes[usCurCode];
                    usCurCode = usPrefixes(usCurCode);
                    if (usCurCode < cFirstSlot) {
                        pbStackPtr -= 1;
                        break;
                    }
                    pbStackPtr[-2] = bSuffixes[usCurCode];
                    usCurCode = usPrefixes(usCurCode);
                    pbStackPtr -= 2;
                }
            } else {
                // Prefixes may point up or round in a loop: every step is
                // checked, and the stack bounds the walk at 4096 pushes.
                while (usCurCode >= cFirstSlot) {
                    if (usCurCode >= cCurSlot || pbStackPtr == bStack + 1) return finish(IFH_ERR_BAD_DATA);
                    *--pbStackPtr = bSuffixes[usCurCode];
                    usCurCode = usPrefixes(usCurCode);
                }
            }
            *--pbStackPtr = usCurCode;  // the string's first index
            addEntry(usCurCode);
            if (!storeStack(pbStackPtr)) return storeStopped();
        } else if (usInCode == usClearCode) {
            cCurCodeSize = static_cast<USHORT>(usLZWMinCodeSize + 1);
            ulCodeMask = (1u << cCurCodeSize) - 1;
            cCurSlot = cFirstSlot;
            cTopSlot = static_cast<USHORT>(1u << cCurCodeSize);
            fTangled = false;
            // A run of clear codes acts as one.
            do {
                if (!readCode()) return finish(IFH_ERR_END_OF_DATA);
            } while (usInCode == usClearCode);
            if (usInCode == usEndCode) break;  // clear then end: done, nothing more is read
            if (!startTable()) return storeStopped();
        } else {
            break;  // the end code
        }
        if (!readCode()) return finish(IFH_ERR_END_OF_DATA);
    }
    return finish(0);
}

// The other depths, each compiled on its own so that the 8-bit loop, the
// one photographs use, keeps its place inline.
template <USHORT kBitCount>
[[gnu::noinline]] APIRET DecodeCodesOutOfLine(HGSTREAM hgs, USHORT usLZWMinCodeSize, READCODEBUFF& rcb, ROWSTATE& row,
                                              PUSHORT pusTables) {
    return DecodeCodes<kBitCount>(hgs, usLZWMinCodeSize, rcb, row, pusTables);
}

// An image of width 0 has no row to hold a pixel: only clear codes and the
// end code can be decoded, and the first code of any other kind, which would
// store a pixel, ends the decoding.
APIRET DecodeNoPixels(HGSTREAM hgs, USHORT usLZWMinCodeSize, READCODEBUFF& rcb) {
    const USHORT usClearCode = static_cast<USHORT>(1u << usLZWMinCodeSize);
    const USHORT cbCode = static_cast<USHORT>(usLZWMinCodeSize + 1);
    USHORT usInCode = 0;
    do {
        if (GetNextCode(hgs, &usInCode, cbCode, &rcb) < 0) return IFH_ERR_END_OF_DATA;
    } while (usInCode == usClearCode);
    return usInCode == usClearCode + 1 ? 0 : IFH_ERR_SET_BITS;
}

// Passes over what follows the last pixel, up to and past the block
// terminator. The image is whole, so a chain that the stream's end cuts short
// still counts as decoded: the stream is then left at its end. Any other
// failure of the stream service is passed on.
APIRET SkipAfterLastRow(HGSTREAM hgs) {
    APIRET rc = SkipSubBlocks(hgs);
    if (rc == GSI_ERR_END_OF_DATA || rc == GSI_ERR_BAD_SEEK) {
        (void)GsiSetPos(hgs, 0, GSI_SEEK_END, nullptr);
        rc = 0;
    }
    return rc;
}

}  // namespace

// [in] hgs at the minimum code size byte; [in] hps with the bitmap selected;
// [in,out] pbi2: cx, cy, cBitCount read, ulIdentifier set to 0; [in] usInterlace.
// Rows are built at pbi2->cBitCount, and every index is masked to it.
APIRET LZWDecode(HGSTREAM hgs, HPS hps, PBITMAPINFO2 pbi2, USHORT usInterlace) {
    BYTE b = 0;
    APIRET rc = GsiGetByte(hgs, &b);
    if (rc != 0) return rc;
    const USHORT usLZWMinCodeSize = b;
    if (usLZWMinCodeSize < LZW_READ_CODE_SIZE_LOW || usLZWMinCodeSize > LZW_MIN_CODE_SIZE_HIGH)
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
    // bSuffixes, usPrefixes and bStack, 4096 entries each, in one block.
    static_assert(STACK_SIZE == LZW_TABLE_SIZE);
    auto pusTables = AllocArray<USHORT>(3 * static_cast<size_t>(LZW_TABLE_SIZE));
    std::unique_ptr<BYTE[]> pbCurLine;
    if (cbLine <= SIZE_MAX) pbCurLine.reset(new (std::nothrow) BYTE[static_cast<size_t>(cbLine)]());
    if (!pusTables || !pbCurLine) return IFH_ERR_NO_MEMORY;

    row.pbCurLine = pbCurLine.get();
    row.pbCurLinePtr = row.pbCurLine;
    row.cImageWidth = static_cast<USHORT>(pbi2->cx & 0xFFFF);
    row.cBufferCount = row.cImageWidth;
    row.cRowsLeft = row.sl.cHeight;
    row.fComplete = false;

    if (row.cImageWidth == 0)
        rc = DecodeNoPixels(hgs, usLZWMinCodeSize, rcb);
    else if (row.cBitCount == 8)
        rc = DecodeCodes<8>(hgs, usLZWMinCodeSize, rcb, row, pusTables.get());
    else if (row.cBitCount == 4)
        rc = DecodeCodesOutOfLine<4>(hgs, usLZWMinCodeSize, rcb, row, pusTables.get());
    else if (row.cBitCount == 1)
        rc = DecodeCodesOutOfLine<1>(hgs, usLZWMinCodeSize, rcb, row, pusTables.get());
    else
        rc = DecodeCodesOutOfLine<0>(hgs, usLZWMinCodeSize, rcb, row, pusTables.get());

    if (rc != 0) return rc;
    if (row.fComplete) return SkipAfterLastRow(hgs);
    // An end code before the last pixel: a partly filled row goes out with
    // the pixels it has.
    if (row.cBufferCount != row.cImageWidth && SetLine(row.pbCurLine, &row.sl) <= 0) return IFH_ERR_SET_BITS;
    return SkipSubBlocks(hgs);
}
