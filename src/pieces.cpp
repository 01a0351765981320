// pieces.cpp - DecodeFromMemory: a large image decoded in pieces on the
// host's workers.
//
// Every clear code starts a fresh table, so the codes from one clear code to
// the next decode on their own. The image's data is read into memory a part
// at a time (imagedata.cpp) while the parts before decode; a first pass
// finds the clear codes, which needs no table, since the code width follows
// from the count of codes since the last clear (CODEWIDTH); the pieces
// between them decode on the workers, each into a buffer of its own,
// because how many pixels come before a piece is known only once the pieces
// before it are decoded. The buffers are then handed to the rows in the
// data's order, through the rows the decode from the stream uses
// (PutPixels, SetLine), while the workers decode the next group of pieces.
// The first piece that ends otherwise than at the next piece's clear code
// ends the decode as the decode from the stream would have ended there, with
// exactly the rows before it stored; a piece whose pixels do not fit its
// buffer is decoded again, straight into the rows.
//
// The first pass also tells when the data read holds every code the decode
// can need: at the end code, or once there have been as many codes that
// make pixels as the image has pixels (each makes one at least). The rest of
// the chain is then passed over by seeking, as the decode from the stream
// passes over it, not read.
#include <algorithm>
#include <atomic>
#include <limits>
#include <cstring>

#include "codestream.h"
#include "gifpriv.h"
#include "imagedata.h"
#include "pxltask.h"
#include "rows.h"

namespace {

// ---- Tuning ------------------------------------------------------------------

#ifdef PXL_TEST_PIECE_TUNING
constexpr PIECETUNING DEFAULT_TUNING = TEST_PIECE_TUNING;
#else
constexpr PIECETUNING DEFAULT_TUNING = {
    1u << 18,  // cMinPixels: measured (bench/gifworkers)
    8192,      // cbMinPiece
    4,         // cMinPieces
    0,         // cMaxPieceBuffer: from the budget
    0,         // cPiecesPerGroup: from the workers
    32,        // cMaxPixelsPerByte: measured, see below
};
#endif

std::atomic<ULONG> g_cMinPixels{DEFAULT_TUNING.cMinPixels};
std::atomic<ULONG> g_cbMinPiece{DEFAULT_TUNING.cbMinPiece};
std::atomic<ULONG> g_cMinPieces{DEFAULT_TUNING.cMinPieces};
std::atomic<ULONG> g_cMaxPieceBuffer{DEFAULT_TUNING.cMaxPieceBuffer};
std::atomic<ULONG> g_cPiecesPerGroup{DEFAULT_TUNING.cPiecesPerGroup};
std::atomic<ULONG> g_cMaxPixelsPerByte{DEFAULT_TUNING.cMaxPixelsPerByte};

// The data read before the first group: enough for its pieces on most
// images; a part read while a group decodes: at most this far ahead of the
// first pass.
constexpr uint64_t FIRST_READ_BYTES = 64u << 10;
constexpr uint64_t READ_AHEAD_BYTES = 1u << 20;
// The pages of the blocks the read goes on into are first touched this far
// ahead of it, on another thread: a page fault costs about a microsecond,
// and the read, on one thread, would take one every 4 KiB.
constexpr uint64_t TOUCH_AHEAD_BYTES = 2u << 20;

// Output buffers of the pieces in flight (two groups) stay within this,
// whatever the image and its data: with the tables, a load takes at most the
// bitmap, the image's data and 64 MiB.
constexpr size_t BUFFER_BUDGET = size_t{40} << 20;
constexpr size_t MIN_PIECE_BUFFER = 4096;  // pixels
constexpr size_t PIECE_BUFFER_SLACK = 8;   // bytes a string's chunk store may reach past a buffer
constexpr ULONG MAX_PIECES_PER_GROUP = 64;
// A piece's buffer holds this many times its share of the image's pixels by
// its share of the data; a piece that still overflows is decoded again.
constexpr uint64_t PIECE_BUFFER_MARGIN = 4;
// 8-bit images of more than cMaxPixelsPerByte pixels a byte of data (flat
// content) decode in one go: they decode at some 2.5 Gpixel/s, and handing
// their pieces over cost more than the workers gained (flat 4000x3000, 43
// pixels a byte: 4.8 ms in one go, 6.4 ms in pieces on 8 workers; the
// 1-bit text page, 42 pixels a byte, gains: 36 ms against 24).

// ---- Finding the pieces --------------------------------------------------------

// The codes of one piece: from the start of the data, or from the code
// after a clear code, up to the next piece's clear code (or where the codes
// end).
struct PIECE {
    uint64_t ullStart;  // bit of the data where its first code begins
    uint64_t ullEnd;    // bit where the next piece's clear code begins, or where the codes end
    bool fLast;         // no piece follows: the codes end at ullEnd
};

// The pieces found so far, by number; only the last cRoom are kept, which
// holds every piece from the group being handed to the rows to the last one
// the first pass has found.
struct PIECELIST {
    std::unique_ptr<PIECE[]> aPiece;
    ULONG cPieces = 0;  // found; the last one's end is known once the next is found or the pass is done
    ULONG cRoom = 0;
    bool Allocate(ULONG cKept) {
        aPiece = AllocArray<PIECE>(cKept);
        cRoom = cKept;
        return aPiece != nullptr;
    }
    PIECE& operator[](ULONG i) { return aPiece[i % cRoom]; }
    const PIECE& operator[](ULONG i) const { return aPiece[i % cRoom]; }
    // A piece from ullStart; the piece before ends at ullEndOfLast.
    void Add(uint64_t ullEndOfLast, uint64_t ullStart) {
        if (cPieces) (*this)[cPieces - 1].ullEnd = ullEndOfLast;
        (*this)[cPieces++] = PIECE{ullStart, ullStart, false};
    }
};

// The codes of one width as fields of a word: as many as a word load from
// any bit of a byte holds (57 bits), and the constants that tell whether any
// of them is a clear or an end code. The clear code is even and the end code
// the one after it, so both are the clear code once bit 0 is dropped: a
// field is one of them when, XORed with the clear code and with bit 0
// dropped, it is zero.
struct CODEFIELDS {
    ULONG cPerWord;       // codes a word holds, 57 / cBits
    uint64_t ullClear;    // the clear code in every field
    uint64_t ullNotLow;   // every field's bits but bit 0
    uint64_t ullLow;      // every field's bit 0
    uint64_t ullHigh;     // every field's top bit
};

CODEFIELDS MakeCodeFields(USHORT cBits, USHORT usClearCode) {
    CODEFIELDS f{};
    f.cPerWord = 57u / cBits;
    for (ULONG i = 0; i < f.cPerWord; ++i) {
        const ULONG ulShift = i * cBits;
        f.ullClear |= uint64_t{usClearCode} << ulShift;
        f.ullNotLow |= uint64_t{(1u << cBits) - 2} << ulShift;
        f.ullLow |= uint64_t{1} << ulShift;
        f.ullHigh |= uint64_t{1} << (ulShift + cBits - 1);
    }
    return f;
}

// The first pass over the codes, up to where they end, with the widths the
// decoder has; it stops at the end of the data read so far and goes on
// once more has been read, and runs a group ahead of the decode.
struct SCANNER {
    CODESOURCE src;
    CODEPOS pos;
    CODEWIDTH w;
    USHORT usMinCodeSize;
    USHORT usClearCode;
    bool fFirst;        // the next code is the first of a table: it makes no entry
    bool fDone;         // the codes have ended; every piece's end is known
    bool fAllRead;      // the data it reads is the whole chain's
    PIECELIST* pList;   // where pieces are cut; null: only the codes' end is looked for
    uint64_t ullPieceStart;
    uint64_t ullMinBits;
    uint64_t ullResume;     // the bit to go on from when the data read ended inside a code
    uint64_t cCodesLeft;    // codes that make pixels before every pixel surely is decoded
    uint64_t ullEndBit;     // once fDone: where the codes end
    CODEFIELDS aFields[LZW_MAX_CODE_BITS + 1];  // by code width
};

// The pass picks up the data read so far (fAllRead: all of it).
void ScanIn(SCANNER& sc, const IMAGEDATA& view, bool fAllRead) {
    sc.src = MemoryCodes(view, sc.ullResume, view.cbData * 8);
    sc.pos = sc.src.pos;
    sc.fAllRead = fAllRead;
}

SCANNER StartScan(const IMAGEDATA& view, bool fAllRead, USHORT usMinCodeSize, uint64_t ullMinBits,
                  uint64_t cPixels, PIECELIST* pList) {
    SCANNER sc{};
    ClearWidth(sc.w, usMinCodeSize);
    sc.usMinCodeSize = usMinCodeSize;
    sc.usClearCode = static_cast<USHORT>(1u << usMinCodeSize);
    sc.fFirst = true;
    sc.pList = pList;
    sc.ullMinBits = ullMinBits;
    sc.cCodesLeft = cPixels;
    for (USHORT cBits = static_cast<USHORT>(usMinCodeSize + 1); cBits <= LZW_MAX_CODE_BITS; ++cBits)
        sc.aFields[cBits] = MakeCodeFields(cBits, sc.usClearCode);
    ScanIn(sc, view, fAllRead);
    if (pList) pList->Add(0, 0);
    return sc;
}

// Where the pass stands, in bytes of the data.
uint64_t ScanByte(const SCANNER& sc) { return DataBitOf(sc.src, sc.pos) / 8; }

// Non-zero when one of the codes at the low end of v is a clear or an end
// code: a field that is zero borrows from the field above it when ullLow is
// subtracted and shows as its top bit; a field that is not zero (nor any
// field below it) borrows nothing, so there is no false alarm.
inline uint64_t ClearOrEndIn(uint64_t v, const CODEFIELDS& f) {
    const uint64_t x = (v ^ f.ullClear) & f.ullNotLow;
    return (x - f.ullLow) & ~x & f.ullHigh;
}

// The codes from bit ulBit of pb, from any bit of a byte, in the low bits of
// one word (57 of them at least).
inline uint64_t CodesAt(const BYTE* pb, ULONG ulBit) {
    uint64_t ullWord;
    std::memcpy(&ullWord, pb + (ulBit >> 3), sizeof ullWord);
    return ullWord >> (ulBit & 7);
}

// Passes over up to cMax codes of cBits bits, two words or one at a time,
// while none of them is a clear or an end code and all lie in the fast part
// of the block. Returns how many it passed over. Every load lies between the
// first code's byte and 4 bytes past the last code's, where a code read in
// the fast part loads too: a word's last code starts 32 bits or more past
// its first.
ULONG SkipPlainCodes(CODEPOS& pos, USHORT cBits, const CODEFIELDS& f, ULONG cMax) {
    const ULONG cPerWord = f.cPerWord, ulWordBits = cPerWord * cBits;
    ULONG cDone = 0;
    while (cMax - cDone >= 2 * cPerWord && pos.ulBitPos + (2 * cPerWord - 1) * cBits < pos.ulFastEnd) {
        const uint64_t v0 = CodesAt(pos.pbBase, pos.ulBitPos);
        const uint64_t v1 = CodesAt(pos.pbBase, pos.ulBitPos + ulWordBits);
        if (ClearOrEndIn(v0, f) | ClearOrEndIn(v1, f)) break;
        pos.ulBitPos += 2 * ulWordBits;
        cDone += 2 * cPerWord;
    }
    while (cMax - cDone >= cPerWord && pos.ulBitPos + (cPerWord - 1) * cBits < pos.ulFastEnd) {
        if (ClearOrEndIn(CodesAt(pos.pbBase, pos.ulBitPos), f)) break;
        pos.ulBitPos += ulWordBits;
        cDone += cPerWord;
    }
    return cDone;
}

// Walks on until the list holds cWanted pieces, the codes end, or the data
// read so far does.
void ScanOn(SCANNER& sc, ULONG cWanted) {
    // The walk's state in locals while it runs.
    CODEWIDTH w = sc.w;
    CODEPOS pos = sc.pos;
    bool fFirst = sc.fFirst, fDone = sc.fDone;
    uint64_t cCodesLeft = sc.cCodesLeft;
    PIECELIST* const pList = sc.pList;
    bool fOutOfData = false;
    USHORT usCode = 0;
    while (!fDone && (!pList || pList->cPieces < cWanted)) {
        if (!fFirst) {
            // Codes that each make an entry, up to the next change of width.
            ULONG cAtWidth = w.cSlot < w.cTopSlot ? ULONG{w.cTopSlot} - w.cSlot : std::numeric_limits<ULONG>::max();
            if (cCodesLeft <= cAtWidth) cAtWidth = static_cast<ULONG>(cCodesLeft - 1);
            const ULONG cPassed = SkipPlainCodes(pos, w.cBits, sc.aFields[w.cBits], cAtWidth);
            cCodesLeft -= cPassed;
            if (w.cSlot < w.cTopSlot) GrowBy(w, cPassed);
        }
        const uint64_t ullAt = DataBitOf(sc.src, pos);
        if (!ReadCode(&sc.src, pos, w.cBits, w.ulMask, usCode)) {
            if (!sc.fAllRead) {
                fOutOfData = true;  // on from this code once more is read
                sc.ullResume = ullAt;
                break;
            }
            fDone = true;
            sc.ullEndBit = sc.src.pData->cbData * 8;
        } else if (usCode == sc.usClearCode) {
            // The clear code has the width of the table it ends; the piece
            // starts behind it.
            if (pList && !fFirst && ullAt - sc.ullPieceStart >= sc.ullMinBits) {
                sc.ullPieceStart = ullAt + w.cBits;
                pList->Add(ullAt, sc.ullPieceStart);
            }
            ClearWidth(w, sc.usMinCodeSize);
            fFirst = true;
        } else if (usCode == sc.usClearCode + 1) {
            fDone = true;
            sc.ullEndBit = ullAt + w.cBits;
        } else {
            if (--cCodesLeft == 0) {
                // Every pixel is decoded by this code, if not before.
                fDone = true;
                sc.ullEndBit = ullAt + w.cBits;
            }
            if (fFirst) {
                fFirst = false;
                WidenAfterFirstCode(w);
            } else if (w.cSlot < w.cTopSlot) {
                Grow(w);
            }
        }
    }
    if (!fOutOfData) sc.ullResume = DataBitOf(sc.src, pos);
    sc.w = w;
    sc.pos = pos;
    sc.fFirst = fFirst;
    sc.fDone = fDone;
    sc.cCodesLeft = cCodesLeft;
    if (fDone && pList) {
        PIECE& last = (*pList)[pList->cPieces - 1];
        last.ullEnd = sc.ullEndBit;
        last.fLast = true;
    }
}

// ---- Decoding the pieces -------------------------------------------------------

// How a piece's decode ended.
enum class PIECEEND : BYTE {
    NextPiece,  // at the next piece's clear code
    EndCode,
    OutOfCodes,  // the codes ended
    BadData,
    Full,  // its buffer filled up
};

struct PIECEOUT {
    PBYTE pb = nullptr;  // the buffer, cCapacity + slack bytes
    size_t cCapacity = 0;
    size_t cPixels = 0;  // pixels decoded into it
    PIECEEND end = PIECEEND::OutOfCodes;
};

// A group of PxlRunTasks: the pieces of one batch decoded, while the batch
// before is handed to the rows.
struct BATCH {
    ULONG iFirst = 0;  // first piece
    ULONG cPieces = 0;
    PIECEOUT* pOut = nullptr;  // one per piece
};

// What the tasks of a group share. Between groups the calling thread alone
// changes it; during a group each task writes only its own part.
struct PARALLEL {
    HGSTREAM hgs;
    READAHEAD* pRead;    // written by the reading task only
    const IMAGEDATA* pView;  // what was read before the group: all the other tasks read
    uint64_t cbReadTo;   // the reading task reads this far (0: none runs)
    bool fPassOver;      // the reading task passes over the rest of the chain instead
    APIRET rcRead;       // what the reading task's read gave
    uint64_t cbTouchFrom, cbTouchTo;  // the data bytes whose pages the touching task touches (none when equal)
    uint64_t cbTouched;  // the data bytes touched or read so far
    PIECELIST* pList;
    SCANNER* pScan;      // the first pass, run a group ahead by one task
    ULONG cScanTo;       // pieces the scan task of this group finds (0: none runs)
    USHORT usMinCodeSize;
    USHORT cBitCount;
    uint64_t cPixelsInImage;
    ROWOUT* pro;         // the rows (handed to by the placing task only)
    TABLES* ptPlace;     // tables for a piece decoded again into the rows
    TABLESPTR* aptDecode;  // one per piece of a batch
    uint64_t ullPlacedTo;  // the data bit the pieces handed to the rows reach
    BATCH place, decode;  // this group's
    std::atomic<bool> fStop{false};  // the rows have stopped: decoding more is useless
    CODESEND endFinal = CODESEND::OutOfCodes;  // how the decode ended, once fStop
};

// How a decode of piece iPiece that stopped with `end` ended.
PIECEEND PieceEndOf(const PARALLEL& p, ULONG iPiece, CODESEND end, const CODESOURCE& src) {
    switch (end) {
        case CODESEND::EndCode: return PIECEEND::EndCode;
        case CODESEND::BadData: return PIECEEND::BadData;
        case CODESEND::RowsStopped: return PIECEEND::Full;
        case CODESEND::OutOfCodes: break;
    }
    const PIECE& piece = (*p.pList)[iPiece];
    return !piece.fLast && DataBitOf(src, src.pos) == piece.ullEnd ? PIECEEND::NextPiece : PIECEEND::OutOfCodes;
}

void DecodePiece(PARALLEL& p, ULONG iPiece, PIECEOUT& out, TABLES& t) {
    ROWOUT ro{};
    ro.pbIndices = out.pb;
    ro.cWidth = out.cCapacity;
    ro.cBitCount = p.cBitCount;
    ro.fBuffer = true;
    ro.rrEnd = ROWRESULT::Stored;
    const PIECE& piece = (*p.pList)[iPiece];
    CODESOURCE src = MemoryCodes(*p.pView, piece.ullStart, piece.ullEnd);
    const CODESEND end = DecodeCodes(src, ro, t, p.usMinCodeSize);
    out.end = PieceEndOf(p, iPiece, end, src);
    out.cPixels = out.end == PIECEEND::Full ? out.cCapacity : ro.cDone;
}

// Hands one decoded piece to the rows. FALSE once the decode is over
// (p.endFinal).
bool PlacePiece(PARALLEL& p, ULONG iPiece, const PIECEOUT& out) {
    ROWOUT& ro = *p.pro;
    const PIECE& piece = (*p.pList)[iPiece];
    p.ullPlacedTo = piece.ullEnd;
    PIECEEND end = out.end;
    if (end == PIECEEND::Full && out.cCapacity < p.cPixelsInImage) {
        // More pixels than the buffer holds, and they may all be needed: the
        // piece again, straight into the rows.
        CODESOURCE src = MemoryCodes(*p.pView, piece.ullStart, piece.ullEnd);
        const CODESEND endRows = DecodeCodes(src, ro, *p.ptPlace, p.usMinCodeSize);
        if (endRows == CODESEND::RowsStopped) {
            p.endFinal = endRows;
            return false;
        }
        end = PieceEndOf(p, iPiece, endRows, src);
    } else if (!PutPixels(ro, out.pb, out.cPixels)) {
        p.endFinal = CODESEND::RowsStopped;
        return false;
    }
    switch (end) {
        case PIECEEND::NextPiece: return true;
        case PIECEEND::EndCode: p.endFinal = CODESEND::EndCode; break;
        case PIECEEND::BadData: p.endFinal = CODESEND::BadData; break;
        case PIECEEND::OutOfCodes:
        case PIECEEND::Full: p.endFinal = CODESEND::OutOfCodes; break;  // Full: the image held every pixel
    }
    return false;
}

// The batch's buffers are reused two groups on: the last row handed over
// from them in place is kept.
void PlaceBatch(PARALLEL& p) {
    for (ULONG k = 0; k < p.place.cPieces; ++k) {
        if (!PlacePiece(p, p.place.iFirst + k, p.place.pOut[k])) {
            p.fStop.store(true, std::memory_order_relaxed);
            break;
        }
    }
    KeepLastRow(*p.pro);
}

// The stream's part of a group, on the calling thread (task 0): more of the
// data read, or the rest of the chain passed over.
void ReadTask(PARALLEL& p) {
    if (p.fPassOver) {
        PassOverRest(p.hgs, *p.pRead);
        return;
    }
    p.rcRead = ReadImageData(p.hgs, *p.pRead, p.cbReadTo);
    if (p.rcRead != 0) p.fStop.store(true, std::memory_order_relaxed);
}

// The tasks of a group: the data read on, the batch before handed to the
// rows, the first pass taken on, the batch decoded. The pass writes only
// pieces past the batch; the read only data past the view the others read.
void GroupTask(PVOID pv, ULONG iTask) {
    PARALLEL& p = *static_cast<PARALLEL*>(pv);
    if (p.cbReadTo || p.fPassOver) {
        if (iTask == 0) return ReadTask(p);
        --iTask;
    }
    if (p.cbTouchTo > p.cbTouchFrom) {
        if (iTask == 0) return TouchBlocks(*p.pRead, p.cbTouchFrom, p.cbTouchTo);
        --iTask;
    }
    if (p.place.cPieces) {
        if (iTask == 0) return PlaceBatch(p);
        --iTask;
    }
    if (p.cScanTo) {
        if (iTask == 0) return ScanOn(*p.pScan, p.cScanTo);
        --iTask;
    }
    if (p.fStop.load(std::memory_order_relaxed)) return;
    DecodePiece(p, p.decode.iFirst + iTask, p.decode.pOut[iTask], *p.aptDecode[iTask]);
}

// Buffers for two batches of pieces, reused in turn. Each arena is made as
// large as the batches it has held needed, up to cbArena: a footprint of
// the whole budget, touched or not, left the heap so large that every load
// got it back from the system afresh, at a page fault every 4 KiB.
struct BUFFERS {
    std::unique_ptr<BYTE[]> apbArena[2];
    size_t acbMade[2] = {0, 0};
    size_t cbArena = 0;  // the most an arena may take
    std::unique_ptr<PIECEOUT[]> apOut[2];
};

// Lays out the next batch from piece iFirst: as many pieces as there are
// outputs and their buffers fit cbLimit bytes. A buffer holds
// PIECE_BUFFER_MARGIN times the pixels the piece's data makes at the rate
// of the pieces handed over before; the first batch shares the budget out
// evenly. Returns the bytes the buffers take; their places are set later.
size_t LayOutBatch(const PARALLEL& p, BATCH& batch, ULONG cMax, size_t cMaxBuffer, size_t cbArena, size_t cbLimit) {
    const ROWOUT& ro = *p.pro;
    const uint64_t cPixelsPlaced = p.cPixelsInImage - uint64_t{ro.cRowsLeft} * ro.cWidth + ro.cDone;
    const uint64_t cbPlaced = p.ullPlacedTo / 8;
    // Pieces whose end is known: all once the first pass is done.
    const ULONG cKnown = p.pScan->fDone ? p.pList->cPieces : p.pList->cPieces - 1;
    size_t cbUsed = 0;
    batch.cPieces = 0;
    while (batch.cPieces < cMax && batch.iFirst + batch.cPieces < cKnown) {
        const PIECE& piece = (*p.pList)[batch.iFirst + batch.cPieces];
        const uint64_t cbPiece = (piece.ullEnd - piece.ullStart + 7) / 8;
        const uint64_t cbShare = cbArena / cMax;
        uint64_t cCap = cbPlaced ? cbPiece * cPixelsPlaced / cbPlaced * PIECE_BUFFER_MARGIN
                                 : cbShare - std::min<uint64_t>(cbShare, PIECE_BUFFER_SLACK);
        cCap = std::clamp<uint64_t>(cCap, MIN_PIECE_BUFFER, std::min<uint64_t>(p.cPixelsInImage, cMaxBuffer));
        const size_t cbNeed = static_cast<size_t>(cCap) + PIECE_BUFFER_SLACK;
        if (batch.cPieces > 0 && cbUsed + cbNeed > cbLimit) break;
        PIECEOUT& out = batch.pOut[batch.cPieces];
        out.cCapacity = std::min(static_cast<size_t>(cCap), cbLimit - cbUsed - PIECE_BUFFER_SLACK);
        cbUsed += out.cCapacity + PIECE_BUFFER_SLACK;
        ++batch.cPieces;
    }
    return cbUsed;
}

// Arena iHalf made anew to hold cbWanted bytes, or as many as the budget of
// both arenas leaves while the old one is still held. FALSE when it still
// holds fewer (it may have grown).
bool GrowArena(BUFFERS& b, int iHalf, size_t cbWanted) {
    const size_t cbMade = b.acbMade[iHalf];
    const size_t cbRoom = 2 * b.cbArena - b.acbMade[iHalf ^ 1] - cbMade;
    // Half as much again at least, so that a slowly rising need does not
    // make one every group.
    const size_t cbNew = std::min({b.cbArena, cbRoom, std::max(cbWanted, cbMade + cbMade / 2)});
    if (cbNew <= cbMade) return false;
    auto pb = AllocArray<BYTE>(cbNew);
    if (!pb) return false;
    b.apbArena[iHalf] = std::move(pb);
    b.acbMade[iHalf] = cbNew;
    return cbNew >= cbWanted;
}

// The next batch from piece iFirst into arena iHalf, grown for it where it
// can be; where it cannot, the batch is laid out in the arena as it is.
BATCH NextBatch(const PARALLEL& p, ULONG iFirst, ULONG cMax, size_t cMaxBuffer, BUFFERS& b, int iHalf) {
    BATCH batch;
    batch.iFirst = iFirst;
    batch.pOut = b.apOut[iHalf].get();
    const size_t cbUsed = LayOutBatch(p, batch, cMax, cMaxBuffer, b.cbArena, b.cbArena);
    if (cbUsed > b.acbMade[iHalf] && !GrowArena(b, iHalf, cbUsed))
        (void)LayOutBatch(p, batch, cMax, cMaxBuffer, b.cbArena, b.acbMade[iHalf]);
    PBYTE pb = b.apbArena[iHalf].get();
    for (ULONG k = 0; k < batch.cPieces; ++k) {
        batch.pOut[k].pb = pb;
        pb += batch.pOut[k].cCapacity + PIECE_BUFFER_SLACK;
    }
    return batch;
}

// Pieces decoded at a time.
ULONG PiecesPerGroup(ULONG cWorkers) {
    const ULONG cTuned = g_cPiecesPerGroup.load(std::memory_order_relaxed);
    return std::min(cTuned ? cTuned : std::max<ULONG>(4 * cWorkers, 8), MAX_PIECES_PER_GROUP);
}

// Pieces kept in the list: the group handed over, the group decoded and the
// two the first pass may find ahead of it.
ULONG PiecesKept(ULONG cPerGroup) { return 4 * cPerGroup + 4; }

// Decodes the pieces on the workers, groups of them at a time, while the
// first pass finds the pieces of the next group and the calling thread reads
// the data on. FALSE when the buffers cannot be allocated (nothing has been
// decoded then).
bool DecodePieces(PARALLEL& p, IMAGEDATA& view, ULONG cPerGroup) {
    const ULONG cTunedBuffer = g_cMaxPieceBuffer.load(std::memory_order_relaxed);
    const size_t cMaxBuffer = cTunedBuffer ? cTunedBuffer : BUFFER_BUDGET / 2;

    // Arenas no larger than the image's pixels with their margin need.
    BUFFERS b;
    const uint64_t cbAll = p.cPixelsInImage * PIECE_BUFFER_MARGIN + uint64_t{cPerGroup} * (MIN_PIECE_BUFFER + PIECE_BUFFER_SLACK);
    b.cbArena = static_cast<size_t>(std::min<uint64_t>(cbAll, BUFFER_BUDGET / 2));
    b.cbArena = std::max(b.cbArena, MIN_PIECE_BUFFER + PIECE_BUFFER_SLACK);
    auto aptDecode = AllocArray<TABLESPTR>(cPerGroup);
    if (!aptDecode) return false;
    for (ULONG i = 0; i < cPerGroup; ++i)
        if (!(aptDecode[i] = AllocTables())) return false;
    // Arenas of a batch of the smallest buffers to start with; they grow.
    const size_t cbFirst = std::min(b.cbArena, size_t{cPerGroup} * (MIN_PIECE_BUFFER + PIECE_BUFFER_SLACK));
    for (int h = 0; h < 2; ++h) {
        b.apbArena[h] = AllocArray<BYTE>(cbFirst);
        b.acbMade[h] = cbFirst;
        b.apOut[h] = AllocArray<PIECEOUT>(cPerGroup);
        if (!b.apbArena[h] || !b.apOut[h]) return false;
    }
    p.aptDecode = aptDecode.get();

    ULONG iNext = 0;
    int iHalf = 0;
    p.place = BATCH{};
    for (;;) {
        p.decode = p.fStop.load(std::memory_order_relaxed)
                       ? BATCH{}
                       : NextBatch(p, iNext, cPerGroup, cMaxBuffer, b, iHalf);
        // Pieces found for the group after this one: twice this group's, so
        // that the first groups, which wait for the pass, stay short.
        const ULONG cNextGroup = std::min(cPerGroup, 2 * p.decode.cPieces + 1);
        p.cScanTo = p.pScan->fDone ? 0 : iNext + p.decode.cPieces + cNextGroup + 1;
        // The data read on ahead of the pass, or the rest passed over once
        // the pass has found where the codes end.
        const READAHEAD& ra = *p.pRead;
        p.fPassOver = !ra.fDone && p.pScan->fDone;
        // As far ahead as the pass has come, up to READ_AHEAD_BYTES: the
        // first groups, which wait for their read, stay short.
        const uint64_t cbScanned = ScanByte(*p.pScan);
        const uint64_t cbReadTo = cbScanned + std::min(READ_AHEAD_BYTES, 2 * cbScanned + FIRST_READ_BYTES);
        p.cbReadTo = ra.fDone || p.fPassOver || ra.cbData >= cbReadTo ? 0 : cbReadTo;
        // Pages past what this group's read may write, touched ahead of it.
        p.cbTouchFrom = p.cbTouchTo = 0;
        if (!ra.fDone && !p.fPassOver) {
            const uint64_t cbReadMax = std::max(ra.cbData, p.cbReadTo + SUB_BLOCK_MAX);
            const uint64_t cbFrom = std::max(p.cbTouched, cbReadMax);
            // No further ahead than the data read so far reaches: the blocks
            // made ahead stay fewer than those the data fills.
            const uint64_t cbTo = cbReadMax + std::min(TOUCH_AHEAD_BYTES, ra.cbData);
            if (cbTo >= cbFrom + TOUCH_AHEAD_BYTES / 4 && MakeBlocks(*p.pRead, cbTo)) {
                p.cbTouchFrom = cbFrom;
                p.cbTouchTo = p.cbTouched = cbTo;
            }
        }
        const ULONG cTasks = (p.cbReadTo || p.fPassOver ? 1 : 0) + (p.cbTouchTo > p.cbTouchFrom ? 1 : 0) +
                             (p.place.cPieces ? 1 : 0) + (p.cScanTo ? 1 : 0) + p.decode.cPieces;
        if (cTasks == 0) break;
        (void)PxlRunTasks(&GroupTask, &p, cTasks);
        if (p.fStop.load(std::memory_order_relaxed)) break;  // the decode is over, or the data could not be read
        iNext += p.decode.cPieces;
        p.place = p.decode;
        iHalf ^= 1;
        view = ra.View();
        ScanIn(*p.pScan, view, ra.fDone);
    }
    return true;
}

// Reads on and takes the first pass on until it has found cWanted pieces
// (none when it cuts none) or the codes end. Returns 0 or IFH_ERR_NO_MEMORY.
APIRET ScanAhead(HGSTREAM hgs, READAHEAD& ra, IMAGEDATA& view, SCANNER& scan, ULONG cWanted) {
    uint64_t cbMore = FIRST_READ_BYTES;
    for (;;) {
        ScanOn(scan, cWanted);
        if (scan.fDone || (scan.pList && scan.pList->cPieces >= cWanted)) return 0;
        cbMore = std::min(2 * cbMore, READ_AHEAD_BYTES);
        const APIRET rc = ReadImageData(hgs, ra, ra.cbData + cbMore);
        if (rc != 0) return rc;
        view = ra.View();
        ScanIn(scan, view, ra.fDone);
    }
}

}  // namespace

void SetPieceTuning(const PIECETUNING* pt) {
    const PIECETUNING& t = pt ? *pt : DEFAULT_TUNING;
    g_cMinPixels.store(t.cMinPixels);
    g_cbMinPiece.store(t.cbMinPiece);
    g_cMinPieces.store(t.cMinPieces);
    g_cMaxPieceBuffer.store(t.cMaxPieceBuffer);
    g_cPiecesPerGroup.store(t.cPiecesPerGroup);
    g_cMaxPixelsPerByte.store(t.cMaxPixelsPerByte);
}

bool DecodeFromMemory(HGSTREAM hgs, ROWOUT& ro, TABLES& t, USHORT usMinCodeSize, APIRET* prc) {
    const ULONG cWorkers = PxlQueryWorkers();
    const uint64_t cPixels = uint64_t{ro.cWidth} * ro.sl.cHeight;
    if (cWorkers < 2 || cPixels < g_cMinPixels.load(std::memory_order_relaxed) || cPixels == 0) return false;

    // The first part of the data: for an 8-bit image, enough to tell flat
    // content, whose whole chain is shorter.
    const uint64_t cMaxPerByte = std::max<ULONG>(g_cMaxPixelsPerByte.load(std::memory_order_relaxed), 1);
    const uint64_t cbFlat = ro.cBitCount == 8 ? (cPixels - 1) / cMaxPerByte + 1 : 0;
    READAHEAD ra;
    // No memory to read ahead: back to the chain's start, and from the stream.
    auto setBack = [&] {
        if (ra.cbChain <= uint64_t{std::numeric_limits<LONG>::max()} &&
            GsiSetPos(hgs, -static_cast<LONG>(ra.cbChain), GSI_SEEK_CUR, nullptr) == 0)
            return false;
        *prc = IFH_ERR_NO_MEMORY;
        return true;
    };
    if (ReadImageData(hgs, ra, std::max(FIRST_READ_BYTES, cbFlat)) != 0) return setBack();
    IMAGEDATA view = ra.View();

    // Pieces are found ahead of the decode; with too few clear codes for
    // the first group, and on flat content, the image decodes from memory in
    // one go.
    CODESEND end = CODESEND::OutOfCodes;
    const uint64_t ullMinBits = uint64_t{std::max<ULONG>(g_cbMinPiece.load(std::memory_order_relaxed), 1)} * 8;
    const ULONG cPerGroup = PiecesPerGroup(cWorkers);
    PIECELIST list;
    const bool fFlat = ro.cBitCount == 8 && ra.fDone && ra.cbData * cMaxPerByte < cPixels;
    bool fInPieces = !fFlat && list.Allocate(PiecesKept(cPerGroup));
    SCANNER scan = StartScan(view, ra.fDone, usMinCodeSize, ullMinBits, cPixels, fInPieces ? &list : nullptr);
    if (fInPieces) {
        // The first group: a piece a worker.
        if (ScanAhead(hgs, ra, view, scan, std::min(cPerGroup, cWorkers) + 1) != 0) return setBack();
        const ULONG cMinPieces = std::max<ULONG>(g_cMinPieces.load(std::memory_order_relaxed), 2);
        fInPieces = list.cPieces >= cMinPieces || (!scan.fDone && list.cPieces > 1);
        if (fInPieces) {
            PARALLEL p;
            p.hgs = hgs;
            p.pRead = &ra;
            p.pView = &view;
            p.rcRead = 0;
            p.pList = &list;
            p.pScan = &scan;
            p.usMinCodeSize = usMinCodeSize;
            p.cBitCount = ro.cBitCount;
            p.cPixelsInImage = cPixels;
            p.pro = &ro;
            p.ptPlace = &t;
            p.ullPlacedTo = 0;
            p.cbTouched = 0;
            fInPieces = DecodePieces(p, view, cPerGroup);
            if (p.rcRead != 0) {
                *prc = p.rcRead;
                return true;
            }
            end = p.endFinal;
        }
        scan.pList = nullptr;  // from here on only the codes' end is looked for
    }
    if (!fInPieces) {
        // Few clear codes, flat content, or no memory for the pieces: in one
        // go, from memory, once every code it may need is read.
        if (!ra.fDone && ScanAhead(hgs, ra, view, scan, 0) != 0) return setBack();
        PassOverRest(hgs, ra);
        view = ra.View();
        CODESOURCE src = MemoryCodes(view, 0, view.cbData * 8);
        end = DecodeCodes(src, ro, t, usMinCodeSize);
    }
    bool fWhole = false;
    APIRET rc = RowsResult(end, ro, fWhole);
    if (rc == 0) {
        PassOverRest(hgs, ra);
        rc = fWhole ? AfterLastRow(hgs, ra.rcRest) : ra.rcRest;
    }
    *prc = rc;
    return true;
}
