/* stb_image_impl.c - the stb_image decoder, compiled once for the benchmarks. */
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>
