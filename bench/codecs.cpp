// codecs.cpp - the codec wrappers the benchmark programs share.
#include "codecs.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#if PXLBENCH_HAVE_GIFLIB
#include <gif_lib.h>
#endif
#if PXLBENCH_HAVE_STB
#include <stb_image.h>
#endif
#if PXLBENCH_HAVE_WUFFS
#include "wuffs_peer.h"
#endif
#if PXLBENCH_HAVE_CGIF
#include <cgif.h>
#endif

namespace bench {

// Reads in 64 KB chunks until fread returns 0, so the size need not be known beforehand. An empty
// file gives true and an empty out; after a read error the result is false and out keeps the bytes
// that came before it.
bool ReadFile(const std::string& path, Bytes* out) {
    out->clear();
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    uint8_t buf[1 << 16];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->insert(out->end(), buf, buf + n);
    // fread returns 0 both at the end of the file and on an error. Only ferror tells them apart,
    // and it must be asked before fclose ends the stream.
    bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

// ---- Our handler ------------------------------------------------------------

bool Module::Open(const std::string& modulePath) {
    path = modulePath;
    // RTLD_NOW resolves the symbols here, so an unresolved function fails in Open and not in the
    // middle of a measured call. RTLD_LOCAL keeps the module's symbols out of later lookups by
    // other libraries.
    handle = dlopen(modulePath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* e = dlerror();
        error = e ? e : "dlopen failed";
        return false;
    }
    load = reinterpret_cast<PFN_IFHLOADIMAGE>(dlsym(handle, "IfhLoadImage"));
    save = reinterpret_cast<PFN_IFHSAVEIMAGE>(dlsym(handle, "IfhSaveImage"));
    query = reinterpret_cast<PFN_IFHQUERYIMAGEINFO>(dlsym(handle, "IfhQueryImageInfo"));
    info = reinterpret_cast<PFN_IFHQUERYHANDLERINFO>(dlsym(handle, "IfhQueryHandlerInfo"));
    // Only load and save are required. query and info may still be null after a successful Open,
    // so test them before calling. On this failure the handle stays set and the destructor closes
    // it.
    if (!load || !save) {
        error = "module lacks IfhLoadImage or IfhSaveImage";
        return false;
    }
    return true;
}

// load, save, query and info point into the library, so none of them may be called once the Module
// is gone.
Module::~Module() {
    if (handle) dlclose(handle);
}

// An empty PXLGIF_MODULE counts as unset. A set one is returned without a look at the file, so a
// wrong path shows up in Module::Open, while the built-in path is passed over when it cannot be
// read.
std::string DefaultModulePath() {
    if (const char* env = std::getenv("PXLGIF_MODULE"); env && *env) return env;
#ifdef PXLBENCH_MODULE_PATH
    if (access(PXLBENCH_MODULE_PATH, R_OK) == 0) return PXLBENCH_MODULE_PATH;
#endif
    char exe[PATH_MAX];
    // readlink writes no terminating zero, so one byte of the buffer is held back for it.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
        exe[n] = 0;
        std::string dir(exe);
        // Cuts the program's name off: /opt/x/bin/prog becomes /opt/x/bin, and the result is
        // /opt/x/bin/../lib/pxl/handlers/libpxlgif.so.
        dir.erase(dir.rfind('/'));
        return dir + "/../lib/pxl/handlers/libpxlgif.so";
    }
    // A name without a slash makes dlopen search the system's library directories.
    return "libpxlgif.so";
}

// Shared by the memory and file decoders, so both send the same request. The request points at the
// locals here, which live until load returns. m must have been opened successfully, as load is
// called without a test.
static APIRET LoadFrom(const Module& m, HGSTREAM hgs, HBITMAP* phbm) {
    USHORT usHandler = 0, usFlavor = 0, usSubImage = 1;
    LOADIMAGEREQ lir{};
    lir.flLoad = 0;
    lir.hgs = hgs;
    lir.pusHandler = &usHandler;
    lir.pusFlavor = &usFlavor;
    lir.pusSubImage = &usSubImage;
    lir.phbm = phbm;
    lir.hps = 0;
    return m.load(&lir);
}

// The stream is closed whether or not the load worked, and a bitmap in *phbm outlives it. If the
// stream cannot be opened, *pulEnd is not written.
APIRET OursDecode(const Module& m, const uint8_t* data, size_t size, HBITMAP* phbm, ULONG* pulEnd) {
    *phbm = 0;
    HGSTREAM hgs = 0;
    APIRET rc = PxlOpenMemoryStream(data, size, &hgs);
    if (rc != 0) return rc;
    rc = LoadFrom(m, hgs, phbm);
    // Must come before the stream is closed. A failed position query gives 0 and does not change
    // the decode's result.
    if (pulEnd && GsiQueryPos(hgs, pulEnd) != 0) *pulEnd = 0;
    PxlCloseStream(hgs);
    return rc;
}

APIRET OursDecodeFile(const Module& m, const std::string& path, HBITMAP* phbm) {
    *phbm = 0;
    HGSTREAM hgs = 0;
    APIRET rc = PxlOpenFileStream(path.c_str(), PXL_STREAM_READ, &hgs);
    if (rc != 0) return rc;
    rc = LoadFrom(m, hgs, phbm);
    PxlCloseStream(hgs);
    return rc;
}

// Saves into a growing stream of the host, then copies the bytes out. *pcb receives the size even
// when out is null, so a caller can ask for the size alone.
APIRET OursEncode(const Module& m, HBITMAP hbm, Bytes* out, size_t* pcb) {
    HGSTREAM hgs = 0;
    APIRET rc = PxlCreateMemoryStream(&hgs);
    if (rc != 0) return rc;
    SAVEIMAGEREQ sir{};
    sir.hgs = hgs;
    sir.hbm = hbm;
    sir.usHandler = IFH_HANDLER_GIF;
    sir.usFlavor = IFH_FLAVOR_GIF87A;
    sir.usSubImage = 1;
    sir.hps = 0;
    rc = m.save(&sir);
    BYTE* pb = nullptr;
    size_t cb = 0;
    APIRET rcTake = PxlTakeMemoryStreamData(hgs, &pb, &cb);
    // The data is taken even after a failed save, but the save's own code wins, as it names the
    // first cause.
    if (rc == 0) rc = rcTake;
    if (pcb) *pcb = cb;
    if (out && pb) out->assign(pb, pb + cb);
    PxlFree(pb);
    PxlCloseStream(hgs);
    return rc;
}

// Bitmaps deeper than 8 bits are refused, because their pixels do not fit one index byte. On a
// later failure out may be partly filled, so use it only when the result is true.
bool BitmapToIndexed(HBITMAP hbm, Indexed* out) {
    PXLBITMAPDESC desc{};
    if (PxlQueryBitmap(hbm, &desc) != 0 || desc.cBitCount > 8) return false;
    out->cx = desc.cx;
    out->cy = desc.cy;
    out->bits = desc.cBitCount;
    out->indices.assign(size_t(desc.cx) * desc.cy, 0);
    if (PxlQueryBitmapIndices(hbm, out->indices.data(), out->indices.size()) != 0) return false;
    RGB2 colors[256];
    ULONG cColors = 0;
    if (PxlQueryBitmapColors(hbm, colors, 256, &cColors) != 0) return false;
    // Keeps the loop below inside colors, whatever count was reported.
    if (cColors > 256) cColors = 256;
    out->rgb.clear();
    for (ULONG i = 0; i < cColors; ++i) {
        out->rgb.push_back(colors[i].bRed);
        out->rgb.push_back(colors[i].bGreen);
        out->rgb.push_back(colors[i].bBlue);
    }
    return true;
}

const char* ResultName(APIRET rc) { return PxlResultName(rc); }

// ---- giflib -----------------------------------------------------------------

#if PXLBENCH_HAVE_GIFLIB

bool HaveGiflib() { return true; }

namespace {

// A read position in the caller's bytes, which are not copied. giflib holds a pointer to it, so it
// must outlive the GifFileType; the decoders declare it before their GifIn, which is therefore
// destroyed first.
struct MemIn {
    const uint8_t* p;
    size_t left;
};

// Hands over at most what is left: asked for 10 bytes with 3 remaining, it copies 3 and returns 3.
// giflib takes the short count as a read error, which is how a truncated file is noticed.
int ReadMem(GifFileType* gif, GifByteType* buf, int n) {
    auto* in = static_cast<MemIn*>(gif->UserData);
    size_t k = size_t(n) < in->left ? size_t(n) : in->left;
    std::memcpy(buf, in->p, k);
    in->p += k;
    in->left -= k;
    return int(k);
}

int WriteMem(GifFileType* gif, const GifByteType* buf, int n) {
    auto* out = static_cast<Bytes*>(gif->UserData);
    out->insert(out->end(), buf, buf + n);
    return n;
}

// Lets each early return in the decoders close the file. The close error is dropped, since by then
// the pixels are copied or an earlier error is being returned.
struct GifCloser {
    void operator()(GifFileType* gif) const {
        int err = 0;
        DGifCloseFile(gif, &err);
    }
};
using GifIn = std::unique_ptr<GifFileType, GifCloser>;

// Without a map the colour table ends up empty and bits keeps its value.
void CopyMap(const ColorMapObject* map, Indexed* out) {
    out->rgb.clear();
    if (!map) return;
    out->bits = map->BitsPerPixel;
    for (int i = 0; i < map->ColorCount; ++i) {
        out->rgb.push_back(map->Colors[i].Red);
        out->rgb.push_back(map->Colors[i].Green);
        out->rgb.push_back(map->Colors[i].Blue);
    }
}

// GifErrorString returns null for codes it does not know, and a std::string must not be built from
// null.
std::string GifError(int code) {
    const char* s = GifErrorString(code);
    return s ? s : "giflib error";
}

} // namespace

// Walks the records up to the first image descriptor, skipping extensions on the way. Reaching the
// trailer first means the file has no image.
std::string GiflibDecode(const uint8_t* data, size_t size, Indexed* out) {
    MemIn in{data, size};
    int err = 0;
    GifIn gif(DGifOpen(&in, ReadMem, &err));
    if (!gif) return GifError(err);
    for (;;) {
        GifRecordType type;
        if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) return GifError(gif->Error);
        if (type == TERMINATE_RECORD_TYPE) return "no image";
        if (type == EXTENSION_RECORD_TYPE) {
            int code;
            GifByteType* ext;
            if (DGifGetExtension(gif.get(), &code, &ext) == GIF_ERROR) return GifError(gif->Error);
            // A null ext marks the end of the extension. Its sub-blocks must be read to the last
            // one, or the next record type would be read from the middle of them.
            while (ext) {
                if (DGifGetExtensionNext(gif.get(), &ext) == GIF_ERROR) return GifError(gif->Error);
            }
            continue;
        }
        if (type != IMAGE_DESC_RECORD_TYPE) continue;
        if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return GifError(gif->Error);
        const GifImageDesc& d = gif->Image;
        if (d.Width <= 0 || d.Height <= 0) return "empty image";
        out->cx = uint32_t(d.Width);
        out->cy = uint32_t(d.Height);
        out->indices.assign(size_t(d.Width) * size_t(d.Height), 0);
        // An image's own colour table takes precedence over the global one. Both may be missing,
        // which leaves rgb empty.
        CopyMap(d.ColorMap ? d.ColorMap : gif->SColorMap, out);
        // Interlaced rows arrive in four passes and are written straight to their final place. For
        // a height of 10 the order is 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9.
        if (d.Interlace) {
            static const int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
            for (int pass = 0; pass < 4; ++pass) {
                for (int y = kStart[pass]; y < d.Height; y += kStep[pass]) {
                    if (DGifGetLine(gif.get(), out->indices.data() + size_t(y) * d.Width, d.Width) == GIF_ERROR)
                        return GifError(gif->Error);
                }
            }
        } else if (DGifGetLine(gif.get(), out->indices.data(), int(out->indices.size())) == GIF_ERROR) {
            return GifError(gif->Error);
        }
        return "";
    }
}

// DGifSlurp puts interlaced rows in order itself, so no pass loop is needed here. The raster
// belongs to gif and is freed with it, hence the copy into first.
std::string GiflibSlurp(const uint8_t* data, size_t size, Indexed* first) {
    MemIn in{data, size};
    int err = 0;
    GifIn gif(DGifOpen(&in, ReadMem, &err));
    if (!gif) return GifError(err);
    if (DGifSlurp(gif.get()) == GIF_ERROR) return GifError(gif->Error);
    if (gif->ImageCount < 1) return "no image";
    const SavedImage& s = gif->SavedImages[0];
    first->cx = uint32_t(s.ImageDesc.Width);
    first->cy = uint32_t(s.ImageDesc.Height);
    first->indices.assign(s.RasterBits, s.RasterBits + size_t(s.ImageDesc.Width) * s.ImageDesc.Height);
    CopyMap(s.ImageDesc.ColorMap ? s.ImageDesc.ColorMap : gif->SColorMap, first);
    return "";
}

std::string GiflibEncode(const Indexed& img, Bytes* out) {
    out->clear();
    int err = 0;
    // Held as a plain pointer because GifIn would close it with DGifCloseFile, which is for
    // decoders. From here on each path must reach EGifCloseFile below.
    GifFileType* gif = EGifOpen(out, WriteMem, &err);
    if (!gif) return GifError(err);
    int bits = img.bits < 1 ? 1 : img.bits;
    // Zeroed so that entries beyond the image's colours are black: 5 colours at 3 bits make a map
    // of 8 entries, the last three black. The map size must be a power of two, or GifMakeMapObject
    // returns null.
    GifColorType colors[256] = {};
    size_t n = img.rgb.size() / 3;
    for (size_t i = 0; i < n && i < 256; ++i) colors[i] = {img.rgb[3 * i], img.rgb[3 * i + 1], img.rgb[3 * i + 2]};
    ColorMapObject* map = GifMakeMapObject(1 << bits, colors);
    std::string result;
    if (!map) {
        result = "GifMakeMapObject failed";
    } else if (EGifPutScreenDesc(gif, int(img.cx), int(img.cy), bits, 0, map) == GIF_ERROR ||
               EGifPutImageDesc(gif, 0, 0, int(img.cx), int(img.cy), false, nullptr) == GIF_ERROR) {
        result = GifError(gif->Error);
    } else {
        // EGifPutLine takes a non-const pointer but does not write through it.
        auto* row = const_cast<GifPixelType*>(img.indices.data());
        for (uint32_t y = 0; y < img.cy && result.empty(); ++y, row += img.cx) {
            if (EGifPutLine(gif, row, int(img.cx)) == GIF_ERROR) result = GifError(gif->Error);
        }
    }
    // EGifPutScreenDesc made its own copy of the map, so this one is still ours to free. A null
    // map is accepted.
    GifFreeMapObject(map);
    // Closing writes the trailer, so it can fail too and out is complete only afterwards. It runs
    // after an earlier error as well, to release gif, but that first error is the one returned.
    if (EGifCloseFile(gif, &err) == GIF_ERROR && result.empty()) result = GifError(err);
    return result;
}

#else

bool HaveGiflib() { return false; }
std::string GiflibDecode(const uint8_t*, size_t, Indexed*) { return "giflib not built in"; }
std::string GiflibSlurp(const uint8_t*, size_t, Indexed*) { return "giflib not built in"; }
std::string GiflibEncode(const Indexed&, Bytes*) { return "giflib not built in"; }

#endif

// ---- cgif ---------------------------------------------------------------------

#if PXLBENCH_HAVE_CGIF

bool HaveCgif() { return true; }

namespace {

int CgifWrite(void* context, const uint8_t* data, const size_t n) {
    auto* out = static_cast<Bytes*>(context);
    out->insert(out->end(), data, data + n);
    return CGIF_OK;
}

} // namespace

// cx and cy must fit the 16-bit sizes of a GIF, at most 65535 each. The indices must all lie below
// 2^bits.
std::string CgifEncode(const Indexed& img, Bytes* out) {
    out->clear();
    const int bits = img.bits < 1 ? 1 : img.bits;
    uint8_t palette[3 * 256] = {};
    // Copies at most 768 bytes, and entries the image does not supply stay black.
    std::memcpy(palette, img.rgb.data(), std::min(img.rgb.size(), sizeof palette));
    CGIF_Config config = {};
    config.pGlobalPalette = palette;
    config.numGlobalPaletteEntries = uint16_t(1u << bits);
    config.width = uint16_t(img.cx);
    config.height = uint16_t(img.cy);
    config.pWriteFn = CgifWrite;
    config.pContext = out;
    CGIF* gif = cgif_newgif(&config);
    if (!gif) return "cgif_newgif failed";
    CGIF_FrameConfig frame = {};
    // cgif reads the indices and does not write through the pointer.
    frame.pImageData = const_cast<uint8_t*>(img.indices.data());
    const int rcFrame = cgif_addframe(gif, &frame);
    // Closes before either code is looked at, so gif is released even when adding the frame
    // failed.
    const int rcClose = cgif_close(gif);
    if (rcFrame != CGIF_OK) return "cgif_addframe: " + std::to_string(rcFrame);
    if (rcClose != CGIF_OK) return "cgif_close: " + std::to_string(rcClose);
    return "";
}

#else

bool HaveCgif() { return false; }
std::string CgifEncode(const Indexed&, Bytes*) { return "cgif not built in"; }

#endif

// ---- stb_image ----------------------------------------------------------------

#if PXLBENCH_HAVE_STB

bool HaveStb() { return true; }

StbImage::~StbImage() {
    if (px) stbi_image_free(px);
}

std::string StbDecode(const uint8_t* data, size_t size, StbImage* out) {
    int comp = 0;
    // The final 4 asks for RGBA whatever the file holds; comp only receives the file's own channel
    // count.
    out->px = stbi_load_from_memory(data, int(size), &out->cx, &out->cy, &comp, 4);
    if (!out->px) {
        const char* why = stbi_failure_reason();
        return why ? why : "stb_image failed";
    }
    return "";
}

#else

bool HaveStb() { return false; }
// The header declares this destructor for both builds, so it is needed here too. StbDecode below
// leaves px null, which free ignores.
StbImage::~StbImage() { std::free(px); }
std::string StbDecode(const uint8_t*, size_t, StbImage*) { return "stb_image not built in"; }

#endif

// ---- wuffs ----------------------------------------------------------------------

#if PXLBENCH_HAVE_WUFFS

bool HaveWuffs() { return true; }

namespace {

// The buffer passes to out, whose destructor frees it. On an error nothing in out is set, so there
// is no block to release. channels keeps its default of 1, for indices.
std::string WuffsPeerDecode(const uint8_t* data, size_t size, PeerImage* out) {
    uint8_t* pix = nullptr;
    uint32_t w = 0, h = 0;
    const char* err = WuffsFirstFrame(data, size, &pix, &w, &h);
    if (err) return err;
    out->cx = w;
    out->cy = h;
    out->px = pix;
    out->block = pix;
    out->release = std::free;
    return "";
}

} // namespace

#else

bool HaveWuffs() { return false; }

#endif

// ---- The peers ------------------------------------------------------------------

namespace {

// giflib's indices vector becomes the peer image's storage.
std::string FromIndexed(std::string err, Indexed& img, PeerImage* out) {
    // Leaves out untouched on an error, so its px stays null.
    if (!err.empty()) return err;
    out->cx = img.cx;
    out->cy = img.cy;
    out->bytes = std::move(img.indices);
    // Taken after the move, because px must point into the vector that out now owns.
    out->px = out->bytes.data();
    return "";
}

std::string GiflibPeerDecode(const uint8_t* data, size_t size, PeerImage* out) {
    Indexed img;
    // img is passed by reference, so FromIndexed sees what the decoder filled in, whichever
    // argument is evaluated first.
    return FromIndexed(GiflibDecode(data, size, &img), img, out);
}

std::string GiflibPeerSlurp(const uint8_t* data, size_t size, PeerImage* out) {
    Indexed img;
    return FromIndexed(GiflibSlurp(data, size, &img), img, out);
}

void ReleaseStb(void* px) {
    StbImage img;  // its destructor frees as stb_image frees
    img.px = static_cast<uint8_t*>(px);
}

std::string StbPeerDecode(const uint8_t* data, size_t size, PeerImage* out) {
    StbImage img;
    std::string err = StbDecode(data, size, &img);
    if (!err.empty()) return err;
    out->cx = uint32_t(img.cx);
    out->cy = uint32_t(img.cy);
    out->channels = 4;
    out->px = img.px;
    out->block = img.px;
    out->release = ReleaseStb;
    // out releases the pixels from now on. Without this line img's destructor would free them on
    // return and leave out->px dangling.
    img.px = nullptr;
    return "";
}

#if !PXLBENCH_HAVE_WUFFS
// The table below names this function in every build, so it must exist even without wuffs.
std::string WuffsPeerDecode(const uint8_t*, size_t, PeerImage*) { return "wuffs not built in"; }
#endif

constexpr const char* kNotFound = "not found at build time";

// Columns follow the fields of Peer: name, available, absent, decode, decodeAll, encode. A null
// marks a missing operation, so callers test the pointer; cgif only encodes, while wuffs and
// stb_image only decode the first image.
constexpr Peer kPeers[] = {
    {"giflib", HaveGiflib, kNotFound, GiflibPeerDecode, GiflibPeerSlurp, GiflibEncode},
    {"wuffs", HaveWuffs, "../shared/peers/wuffs-v0.4.c absent", WuffsPeerDecode, nullptr, nullptr},
    {"stb_image", HaveStb, kNotFound, StbPeerDecode, nullptr, nullptr},
    {"cgif", HaveCgif, kNotFound, nullptr, nullptr, CgifEncode},
};

} // namespace

std::span<const Peer> Peers() { return kPeers; }

// ---- checks -------------------------------------------------------------------

std::string CompareIndexed(const Indexed& a, const Indexed& b) {
    // Compares sizes and indices but not the colour tables, so two images with different colours
    // can be equal here. Both index vectors must hold cx * cy bytes.
    char msg[128];
    if (a.cx != b.cx || a.cy != b.cy) {
        std::snprintf(msg, sizeof msg, "size %ux%u vs %ux%u", a.cx, a.cy, b.cx, b.cy);
        return msg;
    }
    for (size_t i = 0; i < a.indices.size(); ++i) {
        if (a.indices[i] != b.indices[i]) {
            // Turns the flat position into column and row: i = 325 in an image 320 wide is pixel
            // (5,1).
            std::snprintf(msg, sizeof msg, "pixel (%zu,%zu): %u vs %u", i % a.cx, i / a.cx, a.indices[i],
                          b.indices[i]);
            return msg;
        }
    }
    return "";
}

std::string ComparePeer(const Indexed& img, const PeerImage& peer) {
    char msg[128];
    // A peer without pixels is reported through the size message too, and is stopped here before
    // px is read.
    if (!peer.px || peer.cx != img.cx || peer.cy != img.cy) {
        std::snprintf(msg, sizeof msg, "size %ux%u vs %ux%u", peer.cx, peer.cy, img.cx, img.cy);
        return msg;
    }
    for (size_t i = 0; i < img.indices.size(); ++i) {
        if (peer.channels == 1) {
            if (peer.px[i] != img.indices[i]) {
                // Prints img's index first and the peer's second, the reverse of the size and rgb
                // messages, which start with the peer.
                std::snprintf(msg, sizeof msg, "pixel (%zu,%zu): %u vs %u", i % img.cx, i / img.cx, img.indices[i],
                              peer.px[i]);
                return msg;
            }
            continue;
        }
        const uint8_t* p = &peer.px[4 * i];
        if (p[3] == 0) continue;
        size_t k = 3 * size_t(img.indices[i]);
        uint8_t r = 0, g = 0, b = 0;
        // Index 5 gives k = 15 and needs bytes 15 to 17, so the table must have at least six
        // entries. An index beyond the table is compared as black.
        if (k + 2 < img.rgb.size()) r = img.rgb[k], g = img.rgb[k + 1], b = img.rgb[k + 2];
        if (p[0] != r || p[1] != g || p[2] != b) {
            std::snprintf(msg, sizeof msg, "pixel (%zu,%zu): rgb %02x%02x%02x vs index %u = %02x%02x%02x",
                          i % img.cx, i / img.cx, p[0], p[1], p[2], img.indices[i], r, g, b);
            return msg;
        }
    }
    return "";
}

} // namespace bench
