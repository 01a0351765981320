// coalesce.h - "pxl decode --coalesce": an animation's frames as a viewer
// shows them, as RGBA PNGs of the logical screen's size.
#ifndef PXL_TOOL_COALESCE_H
#define PXL_TOOL_COALESCE_H

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "handler.h"
#include "output.h"

namespace pxl {

struct CoalesceJob {
    std::string input;      // for messages and output names
    unsigned image = 0;     // the frame to write, from 1; 0: every frame
    std::string output;     // one frame: the file
    std::string outputDir;  // every frame: DIR/NAME-001.png, ...
    unsigned threads = 0;   // PNG compression threads; 0: the default
    bool progress = false;  // the running batch's bar counts this file's frames
    bool partial = false;   // a damaged frame is drawn with the rows it had, and written
    OutputPolicy policy;
};

// Composites the GIF held in bytes frame by frame and writes the frames the
// job asks for; prints why when something fails. Frames before a frame that
// fails to load are written, later ones cannot be. With job.partial, a frame
// whose image is damaged but loaded in part is drawn as the handler loaded
// it (rows past the damage index 0) and written if asked for; the failure
// is still reported.
bool WriteCoalesced(const HandlerModule& handler, const CoalesceJob& job, std::span<const uint8_t> bytes);

}  // namespace pxl

#endif  // PXL_TOOL_COALESCE_H
