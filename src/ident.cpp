// ident.cpp - handler description, stream identification and the properties entry point.
#include "gifpriv.h"

IFHAPI APIRET IfhQueryHandlerInfo(PUSHORT pcHandlers, PPXLHANDLERINFO pihi) noexcept {
    (void)pcHandlers; (void)pihi;
    return 0;
}
IFHAPI APIRET IfhQueryImageInfo(HGSTREAM hgs, USHORT usSubImage, PIMAGEINFO pii) noexcept {
    (void)hgs; (void)usSubImage; (void)pii;
    return IFH_ERR_UNSUPPORTED;
}
IFHAPI APIRET IfhImageProp(HBITMAP, USHORT, USHORT, ULONG, PVOID, HWND) noexcept { return 0; }
