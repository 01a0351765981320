// ident.cpp - handler description, stream identification and the properties entry point.
#include <cstdio>
#include <cstring>
#include <string>

#include "gifpriv.h"

namespace {

// The description the host reads. The three fixed strings are copied with
// their terminator and nothing more: bytes of the caller's buffers behind
// them keep what the caller had put there.
constexpr ULONG HANDLER_CAPS = 11;  // bits 0, 1 and 3, as the host defines them
constexpr USHORT HANDLER_INDEX = 1;
constexpr ULONG HANDLER_SIGNATURE_SIZE = GIF_COMMON_SIGNATURE_SIZE;  // "GIF8", the start of either flavor's
constexpr char szGifName[] = "GIF";  // handler name and file extension, 4 bytes with the zero
constexpr char szFlavor87a[] = "GIF 87a";
constexpr char szFlavor89a[] = "GIF 89a";

static_assert(sizeof(szGifName) == 4, "name and extension are copied as 4 bytes");

static_assert(std::char_traits<char>::compare(aGifFlavors[0].abSignature, aGifFlavors[1].abSignature,
                                              GIF_COMMON_SIGNATURE_SIZE) == 0,
              "the handler's signature starts both flavors' signatures");

}  // namespace

// [out] pcHandlers, pihi: either may be null. Writes only the fields it names.
IFHAPI APIRET IfhQueryHandlerInfo(PUSHORT pcHandlers, PPXLHANDLERINFO pihi) noexcept {
    if (pcHandlers != nullptr) *pcHandlers = 1;
    if (pihi != nullptr) {
        pihi->flCaps = HANDLER_CAPS;
        pihi->ulType = IFH_HANDLER_GIF;
        pihi->usIndex = HANDLER_INDEX;
        pihi->cbSignature = HANDLER_SIGNATURE_SIZE;
        std::memcpy(pihi->abSignature, aGifFlavors[0].abSignature, HANDLER_SIGNATURE_SIZE);
        std::memcpy(pihi->szHandlerName, szGifName, sizeof(szGifName));
        // snprintf writes the 15 characters and the zero, nothing behind them.
        std::snprintf(pihi->szFlavors, sizeof(pihi->szFlavors), "%s;%s", szFlavor87a, szFlavor89a);
        std::memcpy(pihi->szExtensions, szGifName, sizeof(szGifName));
    }
    return 0;
}

// Reads the 6-byte signature at the current position and classifies it.
// [out] pusFlavor: may be null; written only for a recognised signature.
// The stream is left just past the bytes read; nothing here seeks.
APIRET ReadSignature(HGSTREAM hgs, PUSHORT pusFlavor) {
    BYTE abSignature[GIF_SIGNATURE_SIZE] = {};  // zero where a stream delivers less than it reports
    ULONG cbRead = GIF_SIGNATURE_SIZE;
    APIRET rc = GsiRead(hgs, abSignature, GIF_SIGNATURE_SIZE, &cbRead);
    if (rc != 0) return rc;  // a zero result alone says all 6 bytes arrived

    for (const GIFFLAVOR& f : aGifFlavors) {
        if (std::memcmp(abSignature, f.abSignature, GIF_SIGNATURE_SIZE) == 0) {
            if (pusFlavor != nullptr) *pusFlavor = f.usFlavor;
            return 0;
        }
    }
    return IFH_ERR_UNSUPPORTED;
}

// [in,out] pii: may be null. Only usFlavor and usHandler are ever written;
// the colour table and header it may point to are left alone.
APIRET GetImageInfo(HGSTREAM hgs, PIMAGEINFO pii) {
    APIRET rc = ReadSignature(hgs, pii != nullptr ? &pii->usFlavor : nullptr);
    if (rc != 0 || pii == nullptr) return rc;
    pii->usHandler = IFH_HANDLER_GIF;
    return 0;
}

// Tells whether the stream holds a GIF 87a or 89a image. Whenever the six
// signature bytes could be read, the stream is set back to where it was.
// usSubImage has no effect: only the signature is looked at.
IFHAPI APIRET IfhQueryImageInfo(HGSTREAM hgs, USHORT usSubImage, PIMAGEINFO pii) noexcept {
    (void)usSubImage;
    IMAGEINFO iiLocal = {};
    if (pii == nullptr) pii = &iiLocal;

    ULONG ulCurPos = 0;
    APIRET rc = GsiQueryPos(hgs, &ulCurPos);
    if (rc != 0) return rc;

    rc = GetImageInfo(hgs, pii);
    if (rc == 0 || rc == IFH_ERR_UNSUPPORTED) {
        APIRET rcSeek = GsiSetPos(hgs, static_cast<LONG>(ulCurPos), GSI_SEEK_SET, nullptr);
        if (rcSeek != 0) rc = rcSeek;
    }
    return rc;
}

// The handler has no image properties and no options dialog.
IFHAPI APIRET IfhImageProp(HBITMAP, USHORT, USHORT, ULONG, PVOID, HWND) noexcept { return 0; }
