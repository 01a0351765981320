// frames_oracle.cpp - the Python side of the animation oracles.
#include "frames_oracle.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "fixtures.h"
#include "harness.h"

namespace tooltest {

namespace {

// Checks animation frames and delays against Pillow and ImageMagick by running one embedded Python
// script with a mode word and paths as arguments. The comparison and timing functions go through
// Run, which hands the script to RunPython and returns its standard output as a string, so a
// difference comes back as ordinary text and not as an error. Frames pass between C++ and Python
// as PNG files in a directory, and the script pairs them by sorted file name, so the names must
// sort in frame order.
constexpr const char* kConvert = "/usr/bin/convert";

// The blocks function walks the GIF by its length fields without decoding pixels: if the low three
// bits of the packed byte are 1, the global table takes 3 * (2 << 1) = 12 bytes and the first
// block is at 13 + 12 = 25. A disposal is held until the next image, then reset to 0, so an image
// without its own graphic control gets 0. If image 3 is the first with disposal 4, the magick mode
// compares 3 frames, but the frame totals must still match. The pillow mode cuts in the same way
// at the first disposal 2.
constexpr const char* kScript = R"PY(
import glob, os, shutil, subprocess, sys, tempfile
from PIL import Image, ImageSequence

def frames_in(d):
    return [Image.open(p).convert('RGBA') for p in sorted(glob.glob(os.path.join(d, '*.png')))]

def differ(a, b):
    if a.size != b.size:
        return 'size %dx%d, not %dx%d' % (a.size + b.size)
    for i, (u, v) in enumerate(zip(a.getdata(), b.getdata())):
        if (u[3] != 0 or v[3] != 0) and u != v:
            return 'pixel %d,%d is %s, not %s' % (i % a.size[0], i // a.size[0], u, v)
    return None

def report(ours, theirs, count=None):
    out = []
    if count is None:
        if len(ours) != len(theirs):
            out.append('%d frames, not %d' % (len(ours), len(theirs)))
        count = min(len(ours), len(theirs))
    for i in range(count):
        d = differ(ours[i], theirs[i])
        if d:
            out.append('frame %d: %s' % (i + 1, d))
    print('\n'.join(out) if out else 'ok %d' % count)

def blocks(data):
    """(screen width, height, [(left, top, width, height, disposal)])"""
    w, h, packed = data[6] | data[7] << 8, data[8] | data[9] << 8, data[10]
    p = 13 + (3 * (2 << (packed & 7)) if packed & 0x80 else 0)
    images, disposal = [], 0
    while p < len(data) and data[p] != 0x3B:
        if data[p] == 0x21:
            if data[p + 1] == 0xF9:
                disposal = (data[p + 3] >> 2) & 7
            p += 2
        else:
            l, t, iw, ih = [int.from_bytes(data[p + 1 + 2 * k:p + 3 + 2 * k], 'little') for k in range(4)]
            f = data[p + 9]
            images.append((l, t, iw, ih, disposal))
            disposal = 0
            p += 10 + (3 * (2 << (f & 7)) if f & 0x80 else 0) + 1
        while data[p]:
            p += 1 + data[p]
        p += 1
    return w, h, images

def reserved_cut(gif):
    """Frames to compare with ImageMagick, which keeps the image for the
    reserved disposal 4 where browsers (and we) restore to previous: up to
    the first frame with it, or None for every frame."""
    for i, im in enumerate(blocks(open(gif, 'rb').read())[2]):
        if im[4] == 4:
            return i + 1
    return None

def report_upto(ours, theirs, cut):
    if cut is None:
        report(ours, theirs)
    elif len(theirs) != len(ours):
        print('%d frames, not %d' % (len(ours), len(theirs)))
    else:
        report(ours, theirs, cut)

def magick(gif, d):
    return subprocess.run(['/usr/bin/convert', gif, '-coalesce', os.path.join(d, 'f-%05d.png')],
                          capture_output=True).returncode == 0

mode, args = sys.argv[1], sys.argv[2:]
if mode == 'magick':
    gif, ours = args[0], frames_in(args[1])
    tmp = tempfile.mkdtemp()
    try:
        cut = reserved_cut(gif)
        if magick(gif, tmp):
            report_upto(ours, frames_in(tmp), cut)
        else:
            data = bytearray(open(gif, 'rb').read())
            w, h, images = blocks(data)
            W = max([w] + [l + iw for l, t, iw, ih, _ in images])
            H = max([h] + [t + ih for l, t, iw, ih, _ in images])
            data[6:10] = bytes([W & 255, W >> 8, H & 255, H >> 8])
            wide = os.path.join(tmp, 'wide.gif')
            open(wide, 'wb').write(data)
            if not magick(wide, tmp):
                print('ImageMagick refuses the file, widened or not')
            else:
                report_upto(ours, [f.crop((0, 0, w, h)) for f in frames_in(tmp)], cut)
    finally:
        shutil.rmtree(tmp)
elif mode == 'pillow':
    gif, ours = args[0], frames_in(args[1])
    w, h, images = blocks(open(gif, 'rb').read())
    theirs = [f.convert('RGBA').crop((0, 0, w, h)) for f in ImageSequence.Iterator(Image.open(gif))]
    count = len(images)
    for i, im in enumerate(images):
        if im[4] == 2:
            count = min(count, i + 1)
            break
    if len(theirs) != len(ours):
        print('%d frames, not %d' % (len(ours), len(theirs)))
    else:
        report(ours, theirs, count)
elif mode == 'frames':
    report(frames_in(args[0]), frames_in(args[1]))
elif mode == 'pillow-timing':
    im = Image.open(args[0])
    delays = [str(f.info.get('duration')) for f in ImageSequence.Iterator(im)]
    print('frames %d loop %s delays %s' % (im.n_frames, im.info.get('loop', 'none'), ','.join(delays)))
elif mode == 'magick-timing':
    r = subprocess.run(['/usr/bin/identify', '-format', '%T,', args[0]], capture_output=True, text=True)
    delays = r.stdout.rstrip(',').split(',')
    print('frames %d delays %s' % (len(delays), ','.join(delays)))
)PY";

// A script that finds differences still exits with 0; another status means it did not run to its
// end, and its error text is returned in place of a result.
std::string Run(const std::vector<std::string>& args) {
    RunResult r = RunPython(kScript, args);
    if (r.status != 0) return "the oracle script failed: " + r.err;
    // Python's print ends with a newline; with it removed a caller can compare the result with "ok
    // 3" as it stands.
    std::string out = r.out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

}  // namespace

std::vector<std::string> WriteRgbaFrames(const std::string& dir, uint32_t width,
                                         const std::vector<std::string>& frames) {
    std::filesystem::create_directories(dir);
    std::vector<std::string> paths;
    for (size_t i = 0; i < frames.size(); ++i) {
        char name[32];
        // The padding makes name order equal frame order for up to 1000 frames: without it
        // "10.png" would sort before "2.png".
        std::snprintf(name, sizeof name, "/%03u.png", static_cast<unsigned>(i));
        paths.push_back(dir + name);
        // Each picture holds one character per pixel, so 6 characters at width 3 make 2 rows. The
        // width must not be 0, and pictures may differ in height.
        const auto height = static_cast<uint32_t>(frames[i].size() / width);
        WriteFile(paths.back(), MakePng({width, height, 8, kPngRgba, RgbaLetters(frames[i]), {}, {}}));
    }
    return paths;
}

// HavePillow is asked first, so without Pillow the file system is not queried for convert.
bool HaveMagick() { return HavePillow() && ::access(kConvert, X_OK) == 0; }

std::string CompareWithMagick(const std::string& gif, const std::string& dir) { return Run({"magick", gif, dir}); }
std::string CompareWithPillow(const std::string& gif, const std::string& dir) { return Run({"pillow", gif, dir}); }
// The first directory takes the part of "ours": in "3 frames, not 4" the 3 belongs to dirA.
std::string CompareFrames(const std::string& dirA, const std::string& dirB) { return Run({"frames", dirA, dirB}); }
std::string PillowTiming(const std::string& gif) { return Run({"pillow-timing", gif}); }
// The script asks identify for each frame's delay followed by a comma, strips the last comma and
// counts the pieces to get the frame number.
std::string MagickTiming(const std::string& gif) { return Run({"magick-timing", gif}); }

}  // namespace tooltest
