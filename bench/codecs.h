// codecs.h - the codecs the benchmarks compare, behind one small interface:
// our handler (loaded with dlopen, as a host loads it), giflib and stb_image
// when they were found at configure time, and a memcpy baseline.
#ifndef PXLBENCH_CODECS_H
#define PXLBENCH_CODECS_H

#include <cstddef>
#include <cstdint>
#include <span>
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
// (wuffs is reached through its row of Peers(): the first frame as indices
// of the logical screen, which it decodes into.)

// ---- The peers, one row each -----------------------------------------------------

// A peer decoder's first image in the peer's own storage, released with the
// object: a timed decode leaves it to be freed after the clock stops, as ours
// leaves its bitmap.
struct PeerImage {
    uint32_t cx = 0;
    uint32_t cy = 0;
    int channels = 1;                   // 1: palette indices; 4: RGBA
    const uint8_t* px = nullptr;        // cy rows of cx * channels bytes, in the storage below
    Bytes bytes;                        // for a peer that decodes into a vector
    void* block = nullptr;              // for a peer that allocates its own
    void (*release)(void*) = nullptr;   // frees block
    PeerImage() = default;
    PeerImage(const PeerImage&) = delete;
    PeerImage& operator=(const PeerImage&) = delete;
    ~PeerImage() {
        if (release) release(block);
    }
};

// One peer codec. An operation it lacks is null; each returns an empty string
// on success, else why it failed.
struct Peer {
    const char* name;       // as the columns name it: "giflib decode", "giflib encode"
    bool (*available)();    // found when the benchmarks were built
    const char* absent;     // what to say when it was not
    // The first image of the file.
    std::string (*decode)(const uint8_t* data, size_t size, PeerImage* out);
    // Every image of the file, the first kept in out (gifbench --slurp).
    std::string (*decodeAll)(const uint8_t* data, size_t size, PeerImage* out);
    std::string (*encode)(const Indexed& img, Bytes* out);
};

// Every peer: giflib, wuffs, stb_image, cgif.
std::span<const Peer> Peers();

// ---- checks -------------------------------------------------------------------

// "" when equal, else where they first differ.
std::string CompareIndexed(const Indexed& a, const Indexed& b);
// "" when a peer's image equals img: its indices, or its RGBA against img's
// indices looked up in img's colour table (pixels of alpha 0 skipped:
// stb_image leaves transparent pixels blank).
std::string ComparePeer(const Indexed& img, const PeerImage& peer);

// Keeps the compiler from dropping a computation whose result is unused.
inline void Escape(const void* p) { asm volatile("" : : "g"(p) : "memory"); }

} // namespace bench

#endif
