/* wuffs_peer.h - the wuffs GIF decoder's first frame as 8-bit palette indices. */
#ifndef PXLBENCH_WUFFS_PEER_H
#define PXLBENCH_WUFFS_PEER_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Decodes the first frame into a malloc'd *pw x *ph buffer (the logical
 * screen, stride *pw) of palette indices stored in *ppix (free it).
 * Returns NULL, or wuffs's error message. */
const char* WuffsFirstFrame(const uint8_t* gif, size_t n, uint8_t** ppix, uint32_t* pw, uint32_t* ph);

#ifdef __cplusplus
}
#endif

#endif
