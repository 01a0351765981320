// loader.cpp - IfhLoadImage: loads the n-th image of a GIF stream into a new bitmap.
#include <cstring>

#include "gifpriv.h"

namespace {

// The working BITMAPINFO2 of a load: the 64-byte header with room for 256
// colours directly behind it. A struct rather than raw bytes keeps the
// header's fields properly aligned.
struct LOADBITMAPINFO2 {
    BITMAPINFO2 bmi2;                      // header and colour entry 0
    RGB2 argbMore[MAX_COLOR_ENTRIES - 1];  // colour entries 1..255
};
static_assert(sizeof(LOADBITMAPINFO2) == LOAD_BITMAPINFO_SIZE, "64-byte header and 256 colours");

constexpr USHORT NO_TABLE_BIT_COUNT = 8;

// A stream with neither a global nor a local table still needs colours for
// its 8-bit bitmap: a 256-step grey ramp shows the indices as they are.
void SetGreyRamp(COLORTABLE& clrtbl) {
    clrtbl.cclrUsed = MAX_COLOR_ENTRIES;
    for (ULONG i = 0; i < MAX_COLOR_ENTRIES; ++i) {
        RGB2& rgb2 = clrtbl.argb2Color[i];
        rgb2.bRed = rgb2.bGreen = rgb2.bBlue = static_cast<BYTE>(i);
        rgb2.fcOptions = 0;
    }
}

// Entries of a table whose size field is n (0..7): 2^(n+1).
constexpr ULONG TableEntries(unsigned cSizeField) { return 1UL << (cSizeField + 1); }

// Passes over one image whose 0x2C has just been read: its descriptor, local
// colour table, LZW minimum code size byte and data sub-blocks, by seeking.
APIRET SkipImage(HGSTREAM hgs) {
    GID gid = {};  // zero where a stream delivers less than it reports
    ULONG cbBytes = sizeof(GID);
    ULONG ulNewPos = 0;
    APIRET rc = GsiRead(hgs, &gid, sizeof(GID), &cbBytes);
    if (rc == 0 && gid.usLColorTable == 1) {
        rc = GsiSetPos(hgs, static_cast<LONG>(3 * TableEntries(gid.cLColorTableSize)), GSI_SEEK_CUR,
                       &ulNewPos);
    }
    if (rc == 0) rc = GsiSetPos(hgs, 1, GSI_SEEK_CUR, &ulNewPos);  // the minimum code size
    if (rc == 0) rc = SkipSubBlocks(hgs);
    return rc;
}

}  // namespace

// [in,out] plir: reads flLoad, hgs, hps, hdc and the values behind pusFlavor
// and pusSubImage; writes through pusHandler, pusFlavor, pusSubImage and phbm,
// and writes hps when it hands over a presentation space the load created.
// pbi2, pil and pclrtbl of the request are never touched. A null request
// gives IFH_ERR_UNSUPPORTED, as it does for a save.
IFHAPI APIRET IfhLoadImage(PLOADIMAGEREQ plir) noexcept {
    if (plir == nullptr) return IFH_ERR_UNSUPPORTED;
    APIRET rc = 0;
    const BOOL fKillPS = plir->flLoad == 0;
    std::unique_ptr<LOADBITMAPINFO2> pWork(new (std::nothrow) LOADBITMAPINFO2());
    if (!pWork) return IFH_ERR_NO_MEMORY;
    PBITMAPINFO2 pbi2 = &pWork->bmi2;

    // Flavor check before anything is read.
    if (plir->pusFlavor != nullptr && *plir->pusFlavor != 0 &&
        *plir->pusFlavor != IFH_FLAVOR_GIF87A && *plir->pusFlavor != IFH_FLAVOR_GIF89A) {
        return IFH_ERR_BAD_FLAVOR;
    }

    const HGSTREAM hgs = plir->hgs;
    const HPS hpsRequest = plir->hps;
    HPS hps = hpsRequest;        // PxlCreateBitmap may put a new presentation space here
    HDC hdc = plir->hdc;         // a copy; what comes back is not used
    PUSHORT pusHandler = plir->pusHandler;
    USHORT usSubImageLocal = 0;
    PUSHORT pusSubImage = plir->pusSubImage != nullptr ? plir->pusSubImage : &usSubImageLocal;

    COLORTABLE clrtbl;  // filled by a global or local table, else by the grey ramp below
    BITMAPINFOHEADER2 bih2 = {};
    bih2.cbFix = sizeof(BITMAPINFOHEADER2);
    bih2.cPlanes = 1;
    bih2.cBitCount = NO_TABLE_BIT_COUNT;
    IMAGEINFO ii = {};
    ii.pclrtbl = &clrtbl;
    ii.pbih2 = &bih2;
    SIZEL sizl = {};

    // Without a position the load goes on, but cannot be set back on failure.
    ULONG ulCurPos = 0;
    const bool fHavePos = GsiQueryPos(hgs, &ulCurPos) == 0;

    rc = ReadSignature(hgs, plir->pusFlavor);
    if (rc != 0) return rc;
    if (pusHandler != nullptr) *pusHandler = IFH_HANDLER_GIF;

    GLSD glsd = {};  // zero where a stream delivers less than it reports
    ULONG cbBytes = sizeof(GLSD);
    rc = GsiRead(hgs, &glsd, sizeof(GLSD), &cbBytes);
    if (rc != 0) return rc;
    if (glsd.usGColorTable == 1) {
        bih2.cBitCount = static_cast<USHORT>(glsd.cGColorTableSize + 1);
        clrtbl.cclrUsed = TableEntries(glsd.cGColorTableSize);
        rc = ReadColorTable(hgs, &clrtbl);
        if (rc != 0) return rc;
    }

    if (*pusSubImage == 0) *pusSubImage = 1;
    const USHORT usWanted = *pusSubImage;

    // Images before the wanted one are passed over without decoding.
    USHORT ImageIndx = 0;
    while (rc == 0 && usWanted > ImageIndx) {
        rc = FindNextImage(hgs);
        ++ImageIndx;
        if (rc == 0 && usWanted > ImageIndx) rc = SkipImage(hgs);
    }
    if (rc != 0) return rc;

    GID gid = {};
    cbBytes = sizeof(GID);
    rc = GsiRead(hgs, &gid, sizeof(GID), &cbBytes);
    if (rc != 0) return rc;
    if (gid.usLColorTable == 1) {
        bih2.cBitCount = static_cast<USHORT>(gid.cLColorTableSize + 1);
        clrtbl.cclrUsed = TableEntries(gid.cLColorTableSize);
        rc = ReadColorTable(hgs, &clrtbl);
        if (rc != 0) return rc;
    }
    // The stream now stands at the image's LZW minimum code size byte.
    // Only a stream without either table needs the ramp (filling it on every
    // load was a quarter of the instructions of loading a 2-pixel image).
    if (glsd.usGColorTable != 1 && gid.usLColorTable != 1) SetGreyRamp(clrtbl);

    bih2.cx = gid.cWidth;
    bih2.cy = gid.cHeight;
    sizl.cx = gid.cWidth;
    sizl.cy = gid.cHeight;

    // A zero width or height is refused here by the host with its own code,
    // which is passed on; nothing is decoded then.
    PsGuard psGuard(hpsRequest, &hps);
    rc = PxlCreateBitmap(plir->phbm, &ii, &hps, &hdc, &sizl);

    // The header, then exactly cclrUsed colours behind it; the header's own
    // cclrUsed stays 0, so 2^cBitCount entries are taken, the number copied.
    std::memcpy(pbi2, &bih2, sizeof(BITMAPINFOHEADER2));
    std::memcpy(reinterpret_cast<PBYTE>(pbi2) + sizeof(BITMAPINFOHEADER2), clrtbl.argb2Color,
                clrtbl.cclrUsed * sizeof(RGB2));

    // Rows go to the bitmap at its stored depth (a 128-colour table is
    // stored at 8 bits), so that an index past the table that the bitmap can
    // hold is kept, not masked to the table's bits; the header is only
    // amended, the colours behind it are not read at an indexed depth.
    if (rc == 0) {
        BITMAPINFOHEADER2 bihStored = {};
        bihStored.cbFix = sizeof(BITMAPINFOHEADER2);
        if (GpiQueryBitmapInfoHeader(*plir->phbm, &bihStored) && bihStored.cBitCount >= 1 &&
            bihStored.cBitCount <= 8)
            pbi2->cBitCount = bihStored.cBitCount;
        rc = DecodeImage(hgs, hps, pbi2, gid.usInterlace, fHavePos);
    }

    // A presentation space this load created is handed over only after a
    // success with a non-zero flLoad; otherwise the guard releases it.
    if (rc == 0 && !fKillPS && hpsRequest == 0) {
        plir->hps = hps;
        psGuard.release();
    }

    // The bitmap stays the host's either way; the stream goes back to where
    // the load began. A failed set-back only replaces IFH_ERR_UNSUPPORTED.
    if (rc != 0 && fHavePos) {
        APIRET rcSeek = GsiSetPos(hgs, static_cast<LONG>(ulCurPos), GSI_SEEK_SET, nullptr);
        if (rcSeek != 0 && rc == IFH_ERR_UNSUPPORTED) rc = rcSeek;
    }
    return rc;
}
