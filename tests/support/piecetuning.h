// piecetuning.h - decoding in pieces in tests: a scope that switches a test
// into it (workers, and piece thresholds so low that every clear code starts
// a piece, so that small images take the path large ones take), and the
// suite-wide switch that does the same for every load of a test process.
#ifndef PXL_TEST_PIECETUNING_H
#define PXL_TEST_PIECETUNING_H

#include "gifpriv.h"
#include "pxlhost.h"

namespace pxltest {

// The suite-wide switch: PXL_TEST_PIECES=N in the environment (N workers,
// 2 to 64) makes every load of the process that may decode in pieces do so,
// cut as by InPieces. Read once by the tests' main (ApplyPiecesSwitch);
// PiecesSwitch() is the workers it set, 0 when off.
void ApplyPiecesSwitch();
ULONG PiecesSwitch();

// The tuning of the switch and of InPieces.
inline PIECETUNING TestCut(ULONG cMaxBuffer = 0, ULONG cPerGroup = 3) {
    PIECETUNING t = TEST_PIECE_TUNING;
    t.cMaxPieceBuffer = cMaxBuffer;
    t.cPiecesPerGroup = cPerGroup;
    return t;
}

// Puts back the piece tuning and the workers the switch set (the library's
// defaults when it is off).
void RestoreLoadMode();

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
