// frames_oracle.h - animation checks through the oracles: ImageMagick's
// -coalesce, Pillow's frame sequence, and comparisons of RGBA frames.
#ifndef PXL_TOOL_TEST_FRAMES_ORACLE_H
#define PXL_TOOL_TEST_FRAMES_ORACLE_H

#include <cstdint>
#include <string>
#include <vector>

namespace tooltest {

// Writes each picture of frames (see RgbaLetters; `width` wide) as an RGBA
// PNG, dir/000.png, dir/001.png, ..., making dir; returns the paths.
std::vector<std::string> WriteRgbaFrames(const std::string& dir, uint32_t width,
                                         const std::vector<std::string>& frames);

// /usr/bin/convert and Pillow are both there.
bool HaveMagick();

// Each check prints "ok N" (N frames compared) or one line per difference.
// Frames are the PNG files of a directory, in name order; two pixels agree
// when both are transparent or both have the same red, green, blue and alpha.

// Our frames in dir against ImageMagick's -coalesce of gif. A file whose
// frames reach outside the screen, which ImageMagick refuses, is coalesced
// with its screen widened to hold every frame and the frames cut back to the
// screen: what lies outside cannot show, so this is what the file shows.
// ImageMagick keeps the image for the reserved disposal 4, where browsers
// restore to previous: frames are compared up to the first one with it.
std::string CompareWithMagick(const std::string& gif, const std::string& dir);

// The same against Pillow's frames, up to the frame after the first restore
// to background (Pillow fills that rectangle with a colour; browsers and we
// make it transparent). Pillow's canvas grows over frames outside the screen;
// its frames are cut back to the screen.
std::string CompareWithPillow(const std::string& gif, const std::string& dir);

// Frames of two directories (input PNGs, decoded frames).
std::string CompareFrames(const std::string& dirA, const std::string& dirB);

// Pillow's reading of an animation: "frames 3 loop 0 delays 50,100,200"
// (delays in milliseconds; "loop none" without a looping extension).
std::string PillowTiming(const std::string& gif);

// ImageMagick's: "frames 3 delays 5,10,20" (delays in 1/100 s).
std::string MagickTiming(const std::string& gif);

}  // namespace tooltest

#endif  // PXL_TOOL_TEST_FRAMES_ORACLE_H
