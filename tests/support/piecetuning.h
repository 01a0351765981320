// piecetuning.h - decoding in pieces in tests: a scope that switches a test
// into it (workers, and piece thresholds so low that every clear code starts
// a piece, so that small images take the path large ones take), and the
// suite-wide switch that does the same for every load of a test process.
#ifndef PXL_TEST_PIECETUNING_H
#define PXL_TEST_PIECETUNING_H

#include <cstdio>
#include <cstdlib>

#include "gifpriv.h"
#include "pxlhost.h"

namespace pxltest {

// The tuning of the switch and of InPieces.
inline PIECETUNING TestCut(ULONG cMaxBuffer = 0, ULONG cPerGroup = 3) {
    PIECETUNING t = TEST_PIECE_TUNING;
    t.cMaxPieceBuffer = cMaxBuffer;
    t.cPiecesPerGroup = cPerGroup;
    return t;
}

// The workers the suite-wide switch set, 0 when it is off.
inline ULONG g_cSwitchWorkers = 0;
inline ULONG PiecesSwitch() { return g_cSwitchWorkers; }

// Puts back the piece tuning and the workers the switch set (the library's
// defaults when it is off).
inline void RestoreLoadMode() {
    if (g_cSwitchWorkers) {
        const PIECETUNING t = TestCut();
        SetPieceTuning(&t);
        PxlSetWorkers(g_cSwitchWorkers);
    } else {
        SetPieceTuning(nullptr);
        PxlSetWorkers(1);
    }
}

// The suite-wide switch: PXL_TEST_PIECES=N in the environment (N workers,
// 2 to 64) makes every load of the process that may decode in pieces do so,
// cut as by InPieces. Read once by the tests' main and the fuzz targets'
// replay main.
inline void ApplyPiecesSwitch() {
    const char* psz = std::getenv("PXL_TEST_PIECES");
    if (psz == nullptr || *psz == '\0') return;
    char* pEnd = nullptr;
    const unsigned long n = std::strtoul(psz, &pEnd, 10);
    if (*pEnd != '\0' || n < 2 || n > 64) {
        std::fprintf(stderr, "PXL_TEST_PIECES=%s: want a worker count from 2 to 64\n", psz);
        std::exit(2);
    }
    g_cSwitchWorkers = static_cast<ULONG>(n);
    RestoreLoadMode();
}

// While it lives, loads decode in pieces on four workers (cMaxBuffer:
// pixels a piece's buffer holds, 0 as budgeted; cPerGroup: pieces decoded at
// a time). On an image without two clear codes the data is still read ahead.
class InPieces {
public:
    explicit InPieces(ULONG cMaxBuffer = 0, ULONG cPerGroup = 3) {
        const PIECETUNING t = TestCut(cMaxBuffer, cPerGroup);
        SetPieceTuning(&t);
        PxlSetWorkers(4);
    }
    ~InPieces() { RestoreLoadMode(); }
    InPieces(const InPieces&) = delete;
    InPieces& operator=(const InPieces&) = delete;
};

// While it lives, loads run on the caller's thread alone and decode from
// the stream: for tests of that path only (its allocations, its stream
// calls), whatever the switch says.
class FromTheStream {
public:
    FromTheStream() { PxlSetWorkers(1); }
    ~FromTheStream() { RestoreLoadMode(); }
    FromTheStream(const FromTheStream&) = delete;
    FromTheStream& operator=(const FromTheStream&) = delete;
};

}  // namespace pxltest

#endif  // PXL_TEST_PIECETUNING_H
