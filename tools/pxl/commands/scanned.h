// scanned.h - a GIF with its structure scan: image n is loaded from a stream
// of the file's head and that image's own blocks, so finding it takes the
// same time for the first image and the 70,000th.
#ifndef PXL_TOOL_SCANNED_H
#define PXL_TOOL_SCANNED_H

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "gifscan.h"
#include "handler.h"
#include "hostobj.h"
#include "messages.h"

namespace pxl {

// The file is read through hgs (a host file stream or a memory stream over
// it, borrowed); bytes, when not empty, are the same file in memory and are
// read directly instead.
struct ScannedGif {
    HGSTREAM hgs = 0;
    uint64_t size = 0;               // bytes in the file
    std::span<const uint8_t> bytes;  // empty, or all of them
    gifscan::Scan scan;

    size_t count() const { return scan.images.size(); }
};

// Scans the stream from its start (and leaves it there), with the limits given.
ScannedGif ScanGif(HGSTREAM hgs, uint64_t size, std::span<const uint8_t> bytes = {},
                   const gifscan::ScanLimits& limits = {});

// Loads image index (from 0) through the handler. For an index past the
// listed images the load goes to the blocks after the last one, so the
// handler reports what a walk from the start would: no such image, or where
// the file breaks. A bitmap the handler created ends in *bitmap whatever the
// result. Uses hgs: one load at a time.
APIRET LoadScannedImage(const HandlerModule& handler, const ScannedGif& gif, size_t index, Bitmap* bitmap);

// Says why the load of image index (from 0) failed with rc, with what the
// scan knows (the image's size, where its data ends, how many images there
// are, where the blocks break off).
Message DescribeScannedFailure(const ScannedGif& gif, const std::string& file, size_t index, APIRET rc,
                               bool bitmapCreated);

// Why image index (from 0), which the scan does not list, cannot be had:
// the handler's load of it says, in the words every command uses.
Message DescribeMissingImage(const HandlerModule& handler, const ScannedGif& gif, const std::string& file,
                             size_t index);

// Damage, as every command reports it whichever images it decodes (info,
// decode, encode and edit alike, in these words):
// - the last image, when the file ends inside its blocks: loaded to tell
//   whether its pixels are all there (a chain cut after the last pixel is
//   whole); its failure when they are not;
// - the block structure damaged after the last image the scan lists (a block
//   the file cuts short, or of an unknown introducer running past the end),
//   in the words of a load of the image after it.
// A file that ends between blocks without a trailer is not damaged. Pass
// lastLoaded when the caller loads the last image itself (and reports it).
std::optional<Message> FileDamage(const HandlerModule& handler, const ScannedGif& gif, const std::string& file,
                                  bool lastLoaded = false);

// The first part alone: the last image's failure when the file ends inside
// its blocks before its last pixel.
std::optional<Message> LastImageCutShort(const HandlerModule& handler, const ScannedGif& gif,
                                         const std::string& file);
// The second part alone: damage after the last listed image.
std::optional<Message> DamageAfterImages(const HandlerModule& handler, const ScannedGif& gif,
                                         const std::string& file);

// The table image index is drawn with: its local table, else the global one.
const gifscan::ColorTable& TableOf(const ScannedGif& gif, size_t index);

// The bitmap depth the handler loads image index at: its table's bits
// rounded up to a stored depth, 8 without any table.
unsigned LoadDepth(const ScannedGif& gif, size_t index);

}  // namespace pxl

#endif  // PXL_TOOL_SCANNED_H
