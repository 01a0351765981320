// piecesswitch.cpp - the suite-wide switch into decoding in pieces
// (PXL_TEST_PIECES), and putting it back after a test's own setting.
#include <cstdio>
#include <cstdlib>

#include "piecetuning.h"

namespace pxltest {

namespace {
ULONG g_cSwitchWorkers = 0;
}  // namespace

void ApplyPiecesSwitch() {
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

ULONG PiecesSwitch() { return g_cSwitchWorkers; }

void RestoreLoadMode() {
    if (g_cSwitchWorkers) {
        const PIECETUNING t = TestCut();
        SetPieceTuning(&t);
        PxlSetWorkers(g_cSwitchWorkers);
    } else {
        SetPieceTuning(nullptr);
        PxlSetWorkers(1);
    }
}

}  // namespace pxltest
