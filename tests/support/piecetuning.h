// piecetuning.h - switches a test into decoding in pieces: four workers and
// piece thresholds so low that every clear code starts a piece, so that
// small images take the path large ones take. Header-only.
#ifndef PXL_TEST_PIECETUNING_H
#define PXL_TEST_PIECETUNING_H

#include "gifpriv.h"
#include "pxlhost.h"

namespace pxltest {

// While it lives, loads decode in pieces (cMaxBuffer: pixels a piece's
// buffer holds, 0 as budgeted; cPerGroup: pieces decoded at a time). On an
// image without two clear codes the data is still read ahead.
class InPieces {
public:
    explicit InPieces(ULONG cMaxBuffer = 0, ULONG cPerGroup = 3) {
        PIECETUNING t = {};
        t.cMinPixels = 1;
        t.cbMinPiece = 1;
        t.cMinPieces = 2;
        t.cMaxPieceBuffer = cMaxBuffer;
        t.cPiecesPerGroup = cPerGroup;
        t.cMaxPixelsPerByte = 0xFFFFFFFFu;
        SetPieceTuning(&t);
        PxlSetWorkers(4);
    }
    ~InPieces() {
        SetPieceTuning(nullptr);
        PxlSetWorkers(1);
    }
    InPieces(const InPieces&) = delete;
    InPieces& operator=(const InPieces&) = delete;
};

}  // namespace pxltest

#endif  // PXL_TEST_PIECETUNING_H
