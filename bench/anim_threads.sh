#!/usr/bin/env bash
# Threads and memory of animations: GIF -> GIF re-encoding (`pxl encode
# anim.gif -o out.gif`) of a 300-frame 1000 x 750 photo-like animation with
# -j 1 and -j 8 (whole process, interleaved; wall and cpu time), and the peak
# memory of making an animation from 1,000 frames of 640 x 480 palette PNGs,
# against gifsicle --merge of the same frames saved as GIFs (gifsicle takes
# only GIF frames). Inputs are written with Pillow into the build tree once.
#
#   bench/anim_threads.sh [--repeat N] [--baseline PXL]   (PXL: another build, run in the same rounds)
#
# environment: BUILD_DIR (default build-anim), JOBS (build jobs, 6)
source "$(dirname "$0")/anim_common.sh"
case ${1:-} in -h|--help) sed -n '2,11p' "$0"; exit 0 ;; esac
need gifsicle gifsicle
build_release
animbench threads "$@"
