// codecs.h - the codecs the benchmarks compare, behind one small interface:
// our handler (loaded with dlopen, as a host loads it), giflib and stb_image
// when they were found at configure time, and a memcpy baseline.
#ifndef PXLBENCH_CODECS_H
#define PXLBENCH_CODECS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pxlhost.h"

namespace bench {

using Bytes = std::vector<uint8_t>;

bool ReadFile(const std::string& path, Bytes* out);

// An indexed image, one byte per pixel, top row first.
struct Indexed {
    uint32_t cx = 0;
    uint32_t cy = 0;
    int bits = 8;                 // depth the colour table is sized for (1..8)
    Bytes indices;                // cx * cy
    std::vector<uint8_t> rgb;     // colour table, red green blue per entry
    uint64_t Pixels() const { return uint64_t(cx) * cy; }
};

// ---- Our handler, through the module's five entry points ------------------

struct Module {
    void* handle = nullptr;
    PFN_IFHLOADIMAGE load = nullptr;
    PFN_IFHSAVEIMAGE save = nullptr;
    PFN_IFHQUERYIMAGEINFO query = nullptr;
    PFN_IFHQUERYHANDLERINFO info = nullptr;
    std::string path;
    std::string error;            // why Open failed
    bool Open(const std::string& modulePath);
    ~Module();
};

// Where the module is: $PXLGIF_MODULE, else the path built in, else next to
// the executable's ../lib/pxl/handlers.
std::string DefaultModulePath();

// Owns a bitmap handle.
struct Bitmap {
    HBITMAP h = 0;
    Bitmap() = default;
    Bitmap(const Bitmap&) = delete;
    Bitmap& operator=(const Bitmap&) = delete;
    Bitmap(Bitmap&& o) noexcept : h(o.h) { o.h = 0; }
    ~Bitmap() { Reset(); }
    void Reset() {
        if (h) PxlDeleteBitmap(h);
        h = 0;
    }
};

// Loads the first image from a memory stream over data. *phbm receives the
// bitmap (the caller deletes it); *pulEnd, when not null, the stream position
// after the load. Returns the handler's or host's code.
APIRET OursDecode(const Module& m, const uint8_t* data, size_t size, HBITMAP* phbm, ULONG* pulEnd = nullptr);
// The same through a buffered file stream opened on path.
APIRET OursDecodeFile(const Module& m, const std::string& path, HBITMAP* phbm);
// Saves hbm as a GIF 87a into a memory stream; *out receives the bytes when
// out is not null.
APIRET OursEncode(const Module& m, HBITMAP hbm, Bytes* out, size_t* pcb);
// Reads a bitmap back as indices and colours.
bool BitmapToIndexed(HBITMAP hbm, Indexed* out);

const char* ResultName(APIRET rc);

// ---- giflib -----------------------------------------------------------------

bool HaveGiflib();
// Decodes the first image (the same line reads DGifSlurp makes, stopping after
// image 1, so animations cost what ours costs). Empty string on success.
std::string GiflibDecode(const uint8_t* data, size_t size, Indexed* out);
// DGifSlurp itself: every image of the file.
std::string GiflibSlurp(const uint8_t* data, size_t size, Indexed* first);
// Encodes img with EGifPutLine, one call per row, into out.
std::string GiflibEncode(const Indexed& img, Bytes* out);

// ---- cgif ---------------------------------------------------------------------

bool HaveCgif();
// Encodes img as a one-frame GIF with a global colour table of 2^bits
// entries (no animation, no optimisation flags) into out.
std::string CgifEncode(const Indexed& img, Bytes* out);

// ---- stb_image ----------------------------------------------------------------

bool HaveStb();
// What stbi_load_from_memory returned; freed with the object.
struct StbImage {
    uint8_t* px = nullptr;        // cx * cy * 4 bytes, RGBA
    int cx = 0;
    int cy = 0;
    StbImage() = default;
    StbImage(const StbImage&) = delete;
    StbImage& operator=(const StbImage&) = delete;
    ~StbImage();
};
// stbi_load_from_memory, 4 channels. Empty string on success.
std::string StbDecode(const uint8_t* data, size_t size, StbImage* out);

// ---- wuffs ----------------------------------------------------------------------

bool HaveWuffs();
// The first frame as indices (the logical screen, which wuffs decodes into);
// out may be null when only the time matters. Empty string on success.
std::string WuffsDecode(const uint8_t* data, size_t size, Indexed* out);

// ---- checks -------------------------------------------------------------------

// "" when equal, else where they first differ.
std::string CompareIndexed(const Indexed& a, const Indexed& b);
// Compares RGBA (alpha 0 pixels skipped: stb leaves transparent pixels blank)
// against img's indices looked up in its colour table.
std::string CompareRgba(const Indexed& img, const StbImage& rgba);

// Keeps the compiler from dropping a computation whose result is unused.
inline void Escape(const void* p) { asm volatile("" : : "g"(p) : "memory"); }

} // namespace bench

#endif
