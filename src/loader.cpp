// loader.cpp - IfhLoadImage: loads the n-th image of a GIF stream into a new bitmap.
#include "gifpriv.h"

IFHAPI APIRET IfhLoadImage(PLOADIMAGEREQ plir) noexcept {
    (void)plir;
    return IFH_ERR_UNSUPPORTED;  // placeholder until the load path lands
}
