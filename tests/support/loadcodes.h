// loadcodes.h - the result codes a load through IfhLoadImage may return on a
// memory or fault stream. Header-only and free of the test framework, so the
// tests and the fuzz targets check against the same list.
#ifndef PXL_TEST_LOADCODES_H
#define PXL_TEST_LOADCODES_H

#include "pxlhost.h"

namespace loadcodes {

// Codes a read-only memory stream can give when the data runs out.
inline bool IsStreamEndCode(APIRET rc) { return rc == GSI_ERR_END_OF_DATA || rc == GSI_ERR_BAD_SEEK; }

// Every code a load may return.
inline bool IsDefinedLoadCode(APIRET rc) {
    switch (rc) {
        case 0:
        case IFH_ERR_UNSUPPORTED:
        case IFH_ERR_END_OF_DATA:
        case IFH_ERR_SET_BITS:
        case IFH_ERR_BAD_CODE_SIZE:
        case IFH_ERR_NO_MEMORY:
        case IFH_ERR_BAD_DATA:
        case PXL_ERR_BAD_SIZE:
        case PXL_ERR_TOO_LARGE:
        case PXL_ERR_NO_MEMORY:
            return true;
        default:
            return IsStreamEndCode(rc);
    }
}

}  // namespace loadcodes

#endif  // PXL_TEST_LOADCODES_H
