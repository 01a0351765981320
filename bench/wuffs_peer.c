/* wuffs_peer.c - the wuffs GIF decoder as a benchmark peer, compiled from
 * the single-file release in ../shared/peers when it is there. Only this
 * translation unit sees it; the benchmarks call the one function below. */
#include <stdlib.h>

#include "wuffs_peer.h"
#include "wuffs-v0.4.c"

const char* WuffsFirstFrame(const uint8_t* gif, size_t n, uint8_t** ppix, uint32_t* pw, uint32_t* ph) {
    /* The decoder holds tens of KiB of state: on the heap, like a caller would. */
    wuffs_gif__decoder* dec = (wuffs_gif__decoder*)malloc(sizeof__wuffs_gif__decoder());
    if (!dec) return "out of memory";
    const char* err = NULL;
    uint8_t* pix = NULL;
    uint8_t* work = NULL;
    wuffs_base__status st = wuffs_gif__decoder__initialize(dec, sizeof__wuffs_gif__decoder(), WUFFS_VERSION,
                                                           WUFFS_INITIALIZE__LEAVE_INTERNAL_BUFFERS_UNINITIALIZED);
    wuffs_base__io_buffer src = wuffs_base__ptr_u8__reader((uint8_t*)gif, n, true);
    wuffs_base__image_config ic;
    if (!st.repr) st = wuffs_gif__decoder__decode_image_config(dec, &ic, &src);
    if (st.repr) {
        err = st.repr;
        goto done;
    }
    uint32_t w = wuffs_base__pixel_config__width(&ic.pixcfg);
    uint32_t h = wuffs_base__pixel_config__height(&ic.pixcfg);
    pix = (uint8_t*)malloc((size_t)w * h + 1);
    static __thread uint8_t pal[WUFFS_BASE__PIXEL_FORMAT__INDEXED__PALETTE_BYTE_LENGTH];
    wuffs_base__pixel_buffer pb;
    uint64_t wl = wuffs_gif__decoder__workbuf_len(dec).max_incl;
    work = (uint8_t*)malloc(wl ? wl : 1);
    if (!pix || !work) {
        err = "out of memory";
        goto done;
    }
    st = wuffs_base__pixel_buffer__set_interleaved(&pb, &ic.pixcfg, wuffs_base__make_table_u8(pix, w, h, w),
                                                   wuffs_base__make_slice_u8(pal, sizeof pal));
    if (!st.repr)
        st = wuffs_gif__decoder__decode_frame(dec, &pb, &src, WUFFS_BASE__PIXEL_BLEND__SRC,
                                              wuffs_base__make_slice_u8(work, wl), NULL);
    if (st.repr) {
        err = st.repr;
        goto done;
    }
    *ppix = pix;
    pix = NULL;
    *pw = w;
    *ph = h;
done:
    free(work);
    free(pix);
    free(dec);
    return err;
}
