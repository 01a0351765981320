// hostobj.h - owning wrappers for host objects.
#ifndef PXL_TOOL_HOSTOBJ_H
#define PXL_TOOL_HOSTOBJ_H

#include <utility>

#include "pxlhost.h"

namespace pxl {

// Owns a host stream; closes it on destruction.
class Stream {
public:
    Stream() = default;
    ~Stream() { Close(); }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
    HGSTREAM get() const { return hgs_; }
    HGSTREAM* out() { return &hgs_; }
    // Closes now and returns the close's code (a failed flush, say).
    APIRET Close() {
        APIRET rc = 0;
        if (hgs_) rc = PxlCloseStream(hgs_);
        hgs_ = 0;
        return rc;
    }
private:
    HGSTREAM hgs_ = 0;
};

// Owns a bitmap; deletes it on destruction. A load hands the bitmap to us even
// when it fails after creating it, so the holder is filled before the result
// is looked at.
class Bitmap {
public:
    Bitmap() = default;
    ~Bitmap() { reset(); }
    Bitmap(const Bitmap&) = delete;
    Bitmap& operator=(const Bitmap&) = delete;
    Bitmap(Bitmap&& other) noexcept : hbm_(std::exchange(other.hbm_, 0)) {}
    HBITMAP get() const { return hbm_; }
    HBITMAP* out() { return &hbm_; }
    void reset() {
        if (hbm_) PxlDeleteBitmap(hbm_);
        hbm_ = 0;
    }
private:
    HBITMAP hbm_ = 0;
};

}  // namespace pxl

#endif  // PXL_TOOL_HOSTOBJ_H
