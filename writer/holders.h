// holders.h - owners of the host objects the writer makes for one call.
#ifndef PXL_GIFWRITER_HOLDERS_H
#define PXL_GIFWRITER_HOLDERS_H

#include "giflzw.h"
#include "pxlhost.h"

namespace gifwriter {

// Closes the stream on destruction.
struct StreamHolder {
    HGSTREAM hgs = 0;
    StreamHolder() = default;
    StreamHolder(const StreamHolder&) = delete;
    StreamHolder& operator=(const StreamHolder&) = delete;
    ~StreamHolder() {
        if (hgs) PxlCloseStream(hgs);
    }
};

// Deletes the bitmap on destruction (a load hands one over even when it fails).
struct BitmapHolder {
    HBITMAP hbm = 0;
    BitmapHolder() = default;
    BitmapHolder(const BitmapHolder&) = delete;
    BitmapHolder& operator=(const BitmapHolder&) = delete;
    ~BitmapHolder() {
        if (hbm) PxlDeleteBitmap(hbm);
    }
};

// Frees the LZW encoder's memory buffer on destruction.
struct LzwBufferHolder {
    GifLzwBuffer buffer{};
    LzwBufferHolder() = default;
    LzwBufferHolder(const LzwBufferHolder&) = delete;
    LzwBufferHolder& operator=(const LzwBufferHolder&) = delete;
    ~LzwBufferHolder() { GifLzwBufferFree(&buffer); }
};

// This thread's LZW workspace, made on its first call and kept until the
// thread ends (the encoder's 2.2 MB of tables, one set a thread that
// encodes), or null when there is no memory. Lent to one encoding at a time.
GifLzwWorkspace* ThreadLzwWorkspace();

// Frees an LZW workspace on destruction.
struct LzwWorkspaceHolder {
    GifLzwWorkspace* work = GifLzwWorkspaceNew();  // null when there is no memory
    LzwWorkspaceHolder() = default;
    LzwWorkspaceHolder(const LzwWorkspaceHolder&) = delete;
    LzwWorkspaceHolder& operator=(const LzwWorkspaceHolder&) = delete;
    ~LzwWorkspaceHolder() { GifLzwWorkspaceFree(work); }
};

}  // namespace gifwriter

#endif  // PXL_GIFWRITER_HOLDERS_H
