// saver.cpp - IfhSaveImage: writes a 1-, 4- or 8-bit bitmap as a single-image GIF.
//
// The stream gets the signature of the flavor asked for, a screen descriptor
// with a global colour table holding the bitmap's whole palette, one image
// descriptor, the compressed image and the trailer. No extension, no local
// table, never interlaced.
#include <cstring>

#include "gifpriv.h"

namespace {

constexpr ULONG BITMAP_HEADER_SIZE = 64;
constexpr BYTE SAVE_COLOR_RES = 3;      // written whatever the bit count
constexpr ULONG GIF_MAX_EXTENT = 65535; // width and height are 16-bit fields

// Bitmap info for the fetch: the header and room for 256 colours.
union SAVEBITMAPINFO {
    BITMAPINFO2 bmi2;
    BYTE ab[BITMAP_HEADER_SIZE + 4 * MAX_COLOR_ENTRIES];
};

APIRET WriteBytes(HGSTREAM hgs, const void* pv, ULONG cb) {
    ULONG cbWritten = 0;
    return GsiWrite(hgs, const_cast<PVOID>(pv), cb, &cbWritten);
}

// What the walker and the format can carry: 1, 4 or 8 bits in one plane, at
// least one pixel, widths and heights that fit 16 bits, at most 32768 rows.
bool IsSavable(const BITMAPINFOHEADER2& bih) {
    if (bih.cBitCount != 1 && bih.cBitCount != 4 && bih.cBitCount != 8) return false;
    if (bih.cPlanes != 1) return false;
    if (bih.cx == 0 || bih.cy == 0) return false;
    return bih.cx <= GIF_MAX_EXTENT && bih.cy <= IFH_GIF_MAX_ROWS;
}

}  // namespace

// [in] psir: hgs, hbm, usFlavor and hps are read; the stream is written at
// its current position and never repositioned.
// Returns 0 once the trailer is written; IFH_ERR_UNSUPPORTED for another
// flavor (nothing written) or a bitmap that cannot be saved (only the
// signature written); IFH_ERR_GET_BITS when the bitmap cannot be read;
// IFH_ERR_NO_MEMORY; or a host service's code, unchanged. A failed write
// ends the save with its code.
IFHAPI APIRET IfhSaveImage(PSAVEIMAGEREQ psir) noexcept {
    if (psir == nullptr) return IFH_ERR_UNSUPPORTED;
    HPS hps = psir->hps;
    const HGSTREAM hgs = psir->hgs;

    const char* pszSignature = FlavorSignature(psir->usFlavor);
    if (pszSignature == nullptr) return IFH_ERR_UNSUPPORTED;
    APIRET rc = WriteBytes(hgs, pszSignature, GIF_SIGNATURE_SIZE);
    if (rc != 0) return rc;

    BITMAPINFOHEADER2 bih;
    std::memset(&bih, 0, sizeof bih);
    bih.cbFix = BITMAP_HEADER_SIZE;
    if (!GpiQueryBitmapInfoHeader(psir->hbm, &bih)) return IFH_ERR_GET_BITS;
    if (!IsSavable(bih)) return IFH_ERR_UNSUPPORTED;
    const USHORT cBitCount = bih.cBitCount;
    const ULONG cColors = 1u << cBitCount;

    GLSD glsd;
    std::memset(&glsd, 0, sizeof glsd);
    glsd.cWidth = static_cast<USHORT>(bih.cx);
    glsd.cHeight = static_cast<USHORT>(bih.cy);
    glsd.cGColorTableSize = static_cast<BYTE>((cBitCount - 1) & 7);
    glsd.usSort = 0;
    glsd.cColorRes = SAVE_COLOR_RES;
    glsd.usGColorTable = 1;
    glsd.bBackground = 0;
    glsd.bAspectRatio = 0;
    rc = WriteBytes(hgs, &glsd, sizeof glsd);
    if (rc != 0) return rc;

    SAVEBITMAPINFO sbi;
    std::memset(&sbi, 0, sizeof sbi);
    std::memcpy(&sbi.bmi2, &bih, BITMAP_HEADER_SIZE);
    SIZEL sizl = {static_cast<LONG>(bih.cx), static_cast<LONG>(bih.cy)};

    PsGuard psGuard(psir->hps, &hps);
    rc = PxlCreateBitmap(&psir->hbm, nullptr, &hps, nullptr, &sizl);
    if (rc != 0) return rc;

    // All rows at once, bottom first, into one buffer the encoder walks in place.
    const size_t cbImage = static_cast<size_t>(PXL_ROW_BYTES(bih.cx, cBitCount)) * bih.cy;
    auto pbImage = AllocArray<BYTE>(cbImage);
    if (!pbImage) return IFH_ERR_NO_MEMORY;
    const LONG cScans = static_cast<LONG>(bih.cy);
    if (GpiQueryBitmapBits(hps, 0, cScans, pbImage.get(), &sbi.bmi2) != cScans) return IFH_ERR_GET_BITS;

    // Global colour table (red, green, blue per entry), the separator and the
    // image descriptor leave in one write.
    BYTE abTable[3 * MAX_COLOR_ENTRIES + 1 + sizeof(GID)];
    ULONG cb = 0;
    for (ULONG i = 0; i < cColors; ++i) {
        RGB2 rgb2;
        std::memcpy(&rgb2, sbi.ab + BITMAP_HEADER_SIZE + sizeof(RGB2) * i, sizeof rgb2);
        abTable[cb++] = rgb2.bRed;
        abTable[cb++] = rgb2.bGreen;
        abTable[cb++] = rgb2.bBlue;
    }
    abTable[cb++] = GIF_IMAGE_INTRODUCER;

    // The local-table size field carries the bit count to the encoder; with
    // the local-table flag clear a reader uses the global table.
    GID gid;
    std::memset(&gid, 0, sizeof gid);
    gid.cWidth = static_cast<USHORT>(bih.cx);   // the extents the pixel buffer was sized for
    gid.cHeight = static_cast<USHORT>(bih.cy);
    gid.cLColorTableSize = static_cast<BYTE>((cBitCount - 1) & 7);
    std::memcpy(abTable + cb, &gid, sizeof gid);
    cb += sizeof gid;
    rc = WriteBytes(hgs, abTable, cb);
    if (rc != 0) return rc;

    rc = LZWEncode(psir, &gid, pbImage.get());
    if (rc != 0) return rc;

    const BYTE bTrailer = GIF_TRAILER;
    return WriteBytes(hgs, &bTrailer, 1);
}
