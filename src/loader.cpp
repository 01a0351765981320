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

// What a load reads before the image's data: the header and colours the
// bitmap is made with, and the image's descriptor.
struct IMAGEHEAD {
    COLORTABLE clrtbl;       // a global or local table, else the grey ramp
    BITMAPINFOHEADER2 bih2;  // size and depth
    GID gid;
};

// Reads the signature, the screen and its table, passes over the images
// before the wanted one and reads the wanted one's descriptor and table: the
// stream then stands at its LZW minimum code size byte. Failures leave the
// stream where they happened.
APIRET ReadImageHead(PLOADIMAGEREQ plir, IMAGEHEAD& head) {
    const HGSTREAM hgs = plir->hgs;
    head.bih2 = BITMAPINFOHEADER2{};
    head.bih2.cbFix = sizeof(BITMAPINFOHEADER2);
    head.bih2.cPlanes = 1;
    head.bih2.cBitCount = NO_TABLE_BIT_COUNT;

    APIRET rc = ReadSignature(hgs, plir->pusFlavor);
    if (rc != 0) return rc;
    if (plir->pusHandler != nullptr) *plir->pusHandler = IFH_HANDLER_GIF;

    GLSD glsd = {};  // zero where a stream delivers less than it reports
    ULONG cbBytes = sizeof(GLSD);
    rc = GsiRead(hgs, &glsd, sizeof(GLSD), &cbBytes);
    if (rc != 0) return rc;
    if (glsd.usGColorTable == 1) {
        head.bih2.cBitCount = static_cast<USHORT>(glsd.cGColorTableSize + 1);
        head.clrtbl.cclrUsed = TableEntries(glsd.cGColorTableSize);
        rc = ReadColorTable(hgs, &head.clrtbl);
        if (rc != 0) return rc;
    }

    USHORT usSubImageLocal = 0;
    PUSHORT pusSubImage = plir->pusSubImage != nullptr ? plir->pusSubImage : &usSubImageLocal;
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

    head.gid = GID{};
    cbBytes = sizeof(GID);
    rc = GsiRead(hgs, &head.gid, sizeof(GID), &cbBytes);
    if (rc != 0) return rc;
    if (head.gid.usLColorTable == 1) {
        head.bih2.cBitCount = static_cast<USHORT>(head.gid.cLColorTableSize + 1);
        head.clrtbl.cclrUsed = TableEntries(head.gid.cLColorTableSize);
        rc = ReadColorTable(hgs, &head.clrtbl);
        if (rc != 0) return rc;
    }
    // Only a stream without either table needs the ramp (filling it on every
    // load was a quarter of the instructions of loading a 2-pixel image).
    if (glsd.usGColorTable != 1 && head.gid.usLColorTable != 1) SetGreyRamp(head.clrtbl);
    head.bih2.cx = head.gid.cWidth;
    head.bih2.cy = head.gid.cHeight;
    return 0;
}

// Has the host create the bitmap (and a presentation space when the request
// has none) and decodes the image into it. A presentation space the load
// created is handed over only after a success with a non-zero flLoad;
// otherwise the guard releases it. The bitmap is the host's either way.
APIRET LoadBitmap(PLOADIMAGEREQ plir, IMAGEHEAD& head, PBITMAPINFO2 pbi2, bool fMayReadAhead) {
    const HPS hpsRequest = plir->hps;
    HPS hps = hpsRequest;  // PxlCreateBitmap may put a new presentation space here
    HDC hdc = plir->hdc;   // a copy; what comes back is not used
    IMAGEINFO ii = {};
    ii.pclrtbl = &head.clrtbl;
    ii.pbih2 = &head.bih2;
    SIZEL sizl = {};
    sizl.cx = head.gid.cWidth;
    sizl.cy = head.gid.cHeight;

    // A zero width or height is refused here by the host with its own code,
    // which is passed on; nothing is decoded then.
    PsGuard psGuard(hpsRequest, &hps);
    APIRET rc = PxlCreateBitmap(plir->phbm, &ii, &hps, &hdc, &sizl);

    // The header, then exactly cclrUsed colours behind it; the header's own
    // cclrUsed stays 0, so 2^cBitCount entries are taken, the number copied.
    std::memcpy(pbi2, &head.bih2, sizeof(BITMAPINFOHEADER2));
    std::memcpy(reinterpret_cast<PBYTE>(pbi2) + sizeof(BITMAPINFOHEADER2), head.clrtbl.argb2Color,
                head.clrtbl.cclrUsed * sizeof(RGB2));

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
        rc = DecodeImage(plir->hgs, hps, pbi2, head.gid.usInterlace, fMayReadAhead);
    }
    if (rc == 0 && plir->flLoad != 0 && hpsRequest == 0) {
        plir->hps = hps;
        psGuard.release();
    }
    return rc;
}

// Sets the stream back to where the load began when the load fails from the
// bitmap's creation on; a failed set-back only replaces IFH_ERR_UNSUPPORTED.
// Without a position to go back to, the stream stays where the failure left it.
class StreamPosGuard {
public:
    // [in] pulStart: the position, or null; [in,out] prc: the load's result,
    // read and amended when the guard ends.
    StreamPosGuard(HGSTREAM hgs, const ULONG* pulStart, APIRET* prc) : hgs_(hgs), pulStart_(pulStart), prc_(prc) {}
    ~StreamPosGuard() {
        if (*prc_ == 0 || pulStart_ == nullptr) return;
        const APIRET rcSeek = GsiSetPos(hgs_, static_cast<LONG>(*pulStart_), GSI_SEEK_SET, nullptr);
        if (rcSeek != 0 && *prc_ == IFH_ERR_UNSUPPORTED) *prc_ = rcSeek;
    }
    StreamPosGuard(const StreamPosGuard&) = delete;
    StreamPosGuard& operator=(const StreamPosGuard&) = delete;

private:
    HGSTREAM hgs_;
    const ULONG* pulStart_;
    APIRET* prc_;
};

}  // namespace

// [in,out] plir: reads flLoad, hgs, hps, hdc and the values behind pusFlavor
// and pusSubImage; writes through pusHandler, pusFlavor, pusSubImage and phbm,
// and writes hps when it hands over a presentation space the load created.
// pbi2, pil and pclrtbl of the request are never touched. A null request
// gives IFH_ERR_UNSUPPORTED, as it does for a save.
IFHAPI APIRET IfhLoadImage(PLOADIMAGEREQ plir) noexcept {
    if (plir == nullptr) return IFH_ERR_UNSUPPORTED;
    // Flavor check before anything is read.
    if (plir->pusFlavor != nullptr && *plir->pusFlavor != 0 &&
        *plir->pusFlavor != IFH_FLAVOR_GIF87A && *plir->pusFlavor != IFH_FLAVOR_GIF89A) {
        return IFH_ERR_BAD_FLAVOR;
    }

    // Without a position the load goes on, but cannot be set back on failure.
    ULONG ulStart = 0;
    const bool fHavePos = GsiQueryPos(plir->hgs, &ulStart) == 0;

    IMAGEHEAD head;
    APIRET rc = ReadImageHead(plir, head);
    if (rc != 0) return rc;
    {
        // The working header and colours: 1088 bytes, on the stack (an
        // allocation and its release cost a small image's load more than
        // clearing them does).
        LOADBITMAPINFO2 work{};
        StreamPosGuard setBack(plir->hgs, fHavePos ? &ulStart : nullptr, &rc);
        // Reading ahead, which may leave the stream elsewhere on a failure,
        // only when the guard can set it back.
        rc = LoadBitmap(plir, head, &work.bmi2, fHavePos);
    }
    return rc;
}
