// lzwruns.h - what the run parse (lzwruns.cpp) knows of the strings made of
// one value repeated.
#ifndef LZWRUNS_H
#define LZWRUNS_H

#include <memory>

#include "lzwlimits.h"

// The strings made of one value repeated, v^1 .. v^acLen[v], that the table
// is known to hold, and their codes: v^k is pusCodes[v * LZW_TABLE_SIZE + k].
// acLen[v] is 0 until v's run is first taken after a clear. A run string
// the per-pixel loop adds is found by the table lookup at the chain's end.
struct RUNCHAINS {
    USHORT acLen[256];
    USHORT* pusCodes;  // [256 * LZW_TABLE_SIZE], owned by whoever made the encoder
};

#endif  // LZWRUNS_H
