// lzwlimits.h - the limits of GIF's LZW codes and data sub-blocks, for the
// encoder here and for the handler (its private header includes this one).
#ifndef LZWLIMITS_H
#define LZWLIMITS_H

#include "giflzw.h"
#include "pxlbase.h"

constexpr USHORT LZW_MAX_CODE_BITS = 12;
constexpr USHORT LZW_TABLE_SIZE = 4096;      // codes 0..4095
constexpr USHORT LZW_MIN_CODE_SIZE_LOW = GIFLZW_MIN_CODE_SIZE_LOW;    // smallest minimum code size written (1-bit images too)
constexpr USHORT SUB_BLOCK_MAX = 255;        // data bytes in a full sub-block

#endif  // LZWLIMITS_H
