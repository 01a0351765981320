// loadcheck.h - one load through IfhLoadImage with everything it made taken
// apart again, so a test only compares what came back.
#ifndef PXL_ROBUST_LOADCHECK_H
#define PXL_ROBUST_LOADCHECK_H

#include <algorithm>
#include <vector>

#include "loadcodes.h"
#include "testsupport.h"

namespace loadcheck {

struct Loaded {
    APIRET rc = 0;
    bool bitmapMade = false;        // a handle came back through phbm
    ULONG pos = 0xFFFFFFFFu;        // stream position after the call
    ULONG cx = 0, cy = 0;
    USHORT bits = 0;                // stored depth
    std::vector<uint8_t> indices;   // top row first (rc 0 only)
    std::vector<RGB2> colors;       // rc 0 only
};

// Loads image `image` (0: no pusSubImage) from hgs at its current position.
// flLoad and a caller presentation space select how the PS is handled; any
// PS handed back is destroyed and the bitmap deleted before returning.
// pfnLoad: the entry point to call (the module's, when loaded with dlopen).
inline Loaded Load(HGSTREAM hgs, unsigned image, ULONG flLoad = 0, HPS callerPs = 0,
                   PFN_IFHLOADIMAGE pfnLoad = &IfhLoadImage) {
    Loaded out;
    USHORT sub = static_cast<USHORT>(image);
    USHORT flavor = 0;
    HBITMAP hbm = 0;
    LOADIMAGEREQ req = {};
    req.flLoad = flLoad;
    req.hgs = hgs;
    req.pusFlavor = &flavor;
    req.pusSubImage = image ? &sub : nullptr;
    req.phbm = &hbm;
    req.hps = callerPs;
    out.rc = pfnLoad(&req);
    if (GsiQueryPos(hgs, &out.pos) != 0) out.pos = 0xFFFFFFFFu;
    out.bitmapMade = hbm != 0;
    if (out.rc == 0 && hbm) {
        PXLBITMAPDESC d = {};
        if (PxlQueryBitmap(hbm, &d) == 0) {
            out.cx = d.cx;
            out.cy = d.cy;
            out.bits = d.cBitCount;
            out.indices.resize(static_cast<size_t>(d.cx) * d.cy);
            if (PxlQueryBitmapIndices(hbm, out.indices.data(), out.indices.size()) != 0) out.indices.clear();
            out.colors.resize(256);
            ULONG n = 0;
            if (PxlQueryBitmapColors(hbm, out.colors.data(), 256, &n) == 0) out.colors.resize(std::min<ULONG>(n, 256));
        }
    }
    if (req.hps && req.hps != callerPs) {
        GpiSetBitmap(req.hps, 0);
        GpiDestroyPS(req.hps);
    }
    if (callerPs) GpiSetBitmap(callerPs, 0);
    if (hbm) PxlDeleteBitmap(hbm);
    return out;
}

using loadcodes::IsDefinedLoadCode;

}  // namespace loadcheck

#endif  // PXL_ROBUST_LOADCHECK_H
