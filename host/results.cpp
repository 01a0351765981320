// results.cpp - names and messages for every result code, the handler's
// included, so the tool can print any code it gets.
#include "pxlhost.h"

namespace {

// Code, name and message sit in one row, so PxlResultName and PxlResultMessage can't disagree
// about which code they describe.
struct ResultText {
    APIRET code;
    const char* name;
    const char* message;
};

// #code quotes the argument exactly as written, before any macro in it is replaced, while the bare
// code in the first field becomes its value. That keeps the printed name identical to the
// constant's spelling.
#define PXL_RESULT(code, message) {code, #code, message}
// The number goes through two macros because # quotes its argument unexpanded. Used alone, this
// one would put the name of a limit into the message instead of its digits.
#define PXL_NUMBER_TEXT(n) #n
#define PXL_NUMBER(n) PXL_NUMBER_TEXT(n)

// A code without a row still compiles and is printed as UNKNOWN, so a new result code needs a row
// here. Success has its row written out by hand as 0; without it a return of 0 would be reported
// as unknown.
constexpr ResultText kResults[] = {
    {0, "NO_ERROR", "success"},
    // Streams.
    PXL_RESULT(GSI_ERR_BAD_HANDLE, "the stream handle is zero, stale or unknown"),
    PXL_RESULT(GSI_ERR_END_OF_DATA, "the stream ended before every byte asked for"),
    PXL_RESULT(GSI_ERR_WRONG_MODE, "the stream was not opened for this operation"),
    PXL_RESULT(GSI_ERR_BAD_SEEK, "unknown seek mode, or a position outside the stream"),
    PXL_RESULT(GSI_ERR_IO, "input/output error"),
    PXL_RESULT(GSI_ERR_NO_SPACE, "no space left on the device"),
    PXL_RESULT(GSI_ERR_NO_MEMORY, "out of memory for a stream buffer"),
    PXL_RESULT(GSI_ERR_OPEN, "the file could not be opened"),
    PXL_RESULT(GSI_ERR_INVALID_ARG, "a null buffer or a bad count was passed to a stream function"),
    PXL_RESULT(GSI_ERR_TOO_LARGE, "the stream position does not fit in 32 bits"),
    PXL_RESULT(GSI_ERR_TOO_MANY, "too many open streams"),
    PXL_RESULT(GSI_ERR_BROKEN_PIPE, "the reader of the pipe went away"),
    // Bitmaps and presentation spaces.
    PXL_RESULT(PXL_ERR_BAD_HANDLE, "the bitmap or presentation space handle is zero, stale or unknown"),
    PXL_RESULT(PXL_ERR_BAD_SIZE, "the bitmap width or height is zero or negative"),
    PXL_RESULT(PXL_ERR_TOO_LARGE, "the bitmap has more pixels than the host allows"),
    PXL_RESULT(PXL_ERR_NO_MEMORY, "out of memory for the bitmap"),
    PXL_RESULT(PXL_ERR_BAD_DEPTH, "unsupported bits per pixel"),
    PXL_RESULT(PXL_ERR_INVALID_ARG, "a null pointer or a bad size was passed to a bitmap function"),
    PXL_RESULT(PXL_ERR_TOO_MANY, "too many bitmaps or presentation spaces"),
    // Tasks.
    PXL_RESULT(TSK_ERR_INVALID_ARG, "a null task function was passed to PxlRunTasks"),
    // The handler.
    PXL_RESULT(IFH_ERR_UNSUPPORTED, "not a GIF 87a/89a image, or a flavor or bitmap that cannot be saved"),
    PXL_RESULT(IFH_ERR_END_OF_DATA, "the GIF data ended before the image wanted was complete"),
    PXL_RESULT(IFH_ERR_SET_BITS, "a decoded row could not be stored in the bitmap"),
    PXL_RESULT(IFH_ERR_BAD_FLAVOR, "the flavor asked for is not GIF 87a or GIF 89a"),
    PXL_RESULT(IFH_ERR_BAD_CODE_SIZE, "the LZW minimum code size is outside "
                                      PXL_NUMBER(IFH_GIF_MIN_CODE_SIZE_LOW) ".." PXL_NUMBER(IFH_GIF_MIN_CODE_SIZE_HIGH)),
    PXL_RESULT(IFH_ERR_NO_MEMORY, "out of memory for a working buffer"),
    PXL_RESULT(IFH_ERR_BAD_DATA, "the LZW data refers to codes never defined"),
    PXL_RESULT(IFH_ERR_GET_BITS, "the bitmap's header or pixels could not be read for saving"),
};

#undef PXL_RESULT
#undef PXL_NUMBER
#undef PXL_NUMBER_TEXT

// Scans from the top and stops at the first match, so a second row with the same code would never
// be reached. The pointer leads into the static table and stays valid for the whole run.
const ResultText* FindResult(APIRET rc) {
    for (const ResultText& r : kResults)
        if (r.code == rc) return &r;
    return nullptr;
}

}  // namespace

// Never returns null, so the result can go straight to a print call. The text is a string literal
// and must not be freed.
extern "C" const char* PxlResultName(APIRET rc) {
    const ResultText* r = FindResult(rc);
    return r ? r->name : "UNKNOWN";
}

extern "C" const char* PxlResultMessage(APIRET rc) {
    const ResultText* r = FindResult(rc);
    return r ? r->message : "unknown result code";
}
