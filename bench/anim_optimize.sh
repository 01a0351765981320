#!/usr/bin/env bash
# Bytes and time of `pxl encode IN.gif --optimize -o OUT.gif` against
# gifsicle -O2, gifsicle -O3 and ImageMagick's `convert IN -layers Optimize
# OUT`, on every intact animation of ../shared/corpus (more than one image,
# `pxl info --check` clean) and on the animations animgen writes: a row per
# file (bytes, ours / -O2, median wall ms of interleaved runs, whether ours
# shows the input's frames), totals, the geometric mean of ours / -O2 and the
# outputs larger than their input.
#
#   bench/anim_optimize.sh [--repeat N] [GIF...]
#
# environment: BUILD_DIR (default build-anim, a Release build made when
# absent), CORPUS (default ../shared/corpus), JOBS (build jobs, 6)
source "$(dirname "$0")/anim_common.sh"
case ${1:-} in -h|--help) sed -n '2,14p' "$0"; exit 0 ;; esac
need gifsicle gifsicle
need imagemagick /usr/bin/convert
build_release
animbench optimize "$@"
