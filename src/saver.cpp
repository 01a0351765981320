// saver.cpp - IfhSaveImage: writes a 1-, 4- or 8-bit bitmap as a single-image GIF.
#include "gifpriv.h"

IFHAPI APIRET IfhSaveImage(PSAVEIMAGEREQ psir) noexcept {
    (void)psir;
    return IFH_ERR_UNSUPPORTED;  // placeholder until the save path lands
}
