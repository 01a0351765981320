/* giflzw.h - GIF image data from palette indices: the LZW encoder at any
 * minimum code size from 2 to 8, writing through a sink the caller chooses.
 *
 * The bytes written are the image data as it follows an image descriptor
 * (and its local colour table): the minimum code size byte, the codes in
 * data sub-blocks of at most 255 bytes, and the block terminator. The first
 * code is a clear code (2^k for code size k), codes start k + 1 bits wide,
 * the end code is 2^k + 1, and when the string table fills (code 4094
 * assigned) the current string and a clear code go out at 12 bits and the
 * table starts again. The handler's saves write the same bytes at code sizes
 * 2, 4 and 8.
 *
 * Every function here is safe to call from C and C++, never throws, never
 * aborts on allocation failure, and keeps no state between calls: frames may
 * be encoded on several threads at once, each with its own sink.
 */
#ifndef GIFLZW_H
#define GIFLZW_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define GIFLZW_NOEXCEPT noexcept
extern "C" {
#else
#define GIFLZW_NOEXCEPT
#endif

#define GIFLZW_MIN_CODE_SIZE_LOW 2   /* the smallest minimum code size GIF image data has */
#define GIFLZW_MIN_CODE_SIZE_HIGH 8  /* the largest: one index per byte */
#define GIFLZW_MAX_EXTENT 65535      /* width and height are 16-bit fields */

typedef enum GifLzwStatus {
    GIFLZW_OK = 0,
    /* A null pointer, a width or height of 0 or over 65535, a stride below
     * the width, a code size outside 2..8. Nothing was written. */
    GIFLZW_ERR_ARGUMENT = 1,
    /* An index of 2^minCodeSize or more: refused, not masked, because it
     * names no colour of the table the code size goes with. Nothing was
     * written. */
    GIFLZW_ERR_INDEX = 2,
    /* The encoder's tables (about 2.2 MB) could not be had. Nothing was
     * written. */
    GIFLZW_ERR_NO_MEMORY = 3,
    /* The sink refused a write: GifLzwResult.writeError holds the code it
     * returned. The sink was not called again; what it took before stays
     * with it, an incomplete image. */
    GIFLZW_ERR_WRITE = 4
} GifLzwStatus;

/* Takes the next count (1..257) bytes of the image data, in order. Returns 0
 * when it took them all, or a non-zero code of the caller's own choosing. */
typedef int (*GifLzwWriteFn)(void* context, const uint8_t* bytes, size_t count);

typedef struct GifLzwSink {
    GifLzwWriteFn write;  /* required */
    void* context;        /* handed to every call of write, never read */
} GifLzwSink;

typedef struct GifLzwImage {
    const uint8_t* indices;  /* row 0 is the top of the picture; one palette index per byte */
    uint32_t width;          /* indices per row, 1..65535 */
    uint32_t height;         /* rows, 1..65535 */
    size_t stride;           /* bytes from one row's first index to the next row's, >= width;
                              * the bytes between rows are never read */
    unsigned minCodeSize;    /* 2..8; every index below 2^minCodeSize */
} GifLzwImage;

typedef struct GifLzwResult {
    GifLzwStatus status;
    int writeError;  /* the sink's non-zero code when status is GIFLZW_ERR_WRITE, else 0 */
} GifLzwResult;

/* Encodes one image's data into the sink.
 * [in] image: the indices and their layout; [in] sink: where the bytes go. */
GifLzwResult GifLzwEncode(const GifLzwImage* image, const GifLzwSink* sink) GIFLZW_NOEXCEPT;

/* The encoder's tables (about 2.2 MB), made once and lent to one
 * GifLzwEncodeChoosing at a time: a caller that encodes many images on one
 * thread saves making and clearing them for each. */
typedef struct GifLzwWorkspace GifLzwWorkspace;

/* A new workspace, or NULL when there is no memory. */
GifLzwWorkspace* GifLzwWorkspaceNew(void) GIFLZW_NOEXCEPT;
/* Frees it (NULL: nothing). */
void GifLzwWorkspaceFree(GifLzwWorkspace* workspace) GIFLZW_NOEXCEPT;

/* GifLzwEncode in the workspace given (NULL: tables made for the call): the
 * same bytes. */
GifLzwResult GifLzwEncodeIn(const GifLzwImage* image, GifLzwWorkspace* workspace,
                            const GifLzwSink* sink) GIFLZW_NOEXCEPT;

/* Choices for GifLzwEncodeChoosing. */
typedef struct GifLzwChoices {
    /* NULL, or one byte per pixel in the layout of the image's indices (the
     * same stride): non-zero where the pixel may be written as `other`
     * instead of its own index (an unchanged pixel of an animation frame:
     * its colour, or transparent). */
    const uint8_t* either;
    uint8_t other;      /* below 2^minCodeSize */
    /* Non-zero: once the string table is full it stays in use to the end of
     * the image, without a clear code; zero: it clears and starts again, as
     * GifLzwEncode does. */
    int keepFullTable;
} GifLzwChoices;

/* Encodes one image's data into the sink, as GifLzwEncode does but for
 * three things: where a pixel may take either of two indices, the one is
 * written that goes on with the longest string the table holds (up to four
 * strings followed at once; a string's first pixel takes the index whose
 * string runs longer, `other` on a tie); a full table may stay in use; and
 * the last sub-block ends with the last byte that holds code bits. The
 * image a decoder gets has, at every pixel, its index or (where allowed)
 * `other`. The same refusals as GifLzwEncode, and GIFLZW_ERR_INDEX for an
 * `other` of 2^minCodeSize or more.
 * [in] image; [in] choices (NULL: none, the table clears when full);
 * [in,out] workspace (NULL: tables made for the call); [in] sink. */
GifLzwResult GifLzwEncodeChoosing(const GifLzwImage* image, const GifLzwChoices* choices,
                                  GifLzwWorkspace* workspace, const GifLzwSink* sink) GIFLZW_NOEXCEPT;

/* The smallest minimum code size whose codes reach index maxIndex (0..255):
 * 2 for 0..3, then ceil(log2(maxIndex + 1)); 8 above 255. */
unsigned GifLzwMinCodeSize(unsigned maxIndex) GIFLZW_NOEXCEPT;

/* A growable buffer in memory, as a sink: {GifLzwBufferWrite, &buffer}.
 * Start it zeroed; release its bytes with GifLzwBufferFree. */
typedef struct GifLzwBuffer {
    uint8_t* data;    /* size bytes written, in a block of capacity bytes */
    size_t size;
    size_t capacity;
} GifLzwBuffer;

/* [in,out] context: a GifLzwBuffer. Appends the bytes; returns 0, or
 * GIFLZW_ERR_NO_MEMORY when the buffer cannot grow (it is then unchanged). */
int GifLzwBufferWrite(void* context, const uint8_t* bytes, size_t count) GIFLZW_NOEXCEPT;

/* Releases the buffer's bytes and zeroes it. */
void GifLzwBufferFree(GifLzwBuffer* buffer) GIFLZW_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* GIFLZW_H */
