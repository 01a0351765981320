#!/usr/bin/env bash
# Every command on the three hostile shapes of input (written by animgen,
# each under 1 MB): four 16384 x 16384 frames; 43,000 full-screen 16384 x
# 16384 frames whose data ends after one pixel; 40,000 one-pixel frames that
# restore to previous on an 8000 x 8000 screen. For each of info, info
# --check, decode, decode --all, decode --coalesce --all, decode --coalesce
# --image N (the last), encode, encode --optimize and pxl edit (--loop 3,
# --delete 1, --frames -1, --unoptimize, --split), at the default -j: exit status, wall time (stopped at the
# timeout) and peak resident memory, beside the limit budget + one canvas +
# 64 MiB. Goal: every command finishes or refuses within 10 s, under the
# limit.
#
#   bench/bounds.sh [--timeout S] [--budget MIB] [--mem-cap GIB]
#
# The address space of each command is capped (default 8 GiB): on a shared
# machine a runaway command fails to allocate instead of waking the OOM
# killer; such rows show the failure.
#
# environment: BUILD_DIR (default build-anim), JOBS (build jobs, 6)
source "$(dirname "$0")/anim_common.sh"
case ${1:-} in -h|--help) sed -n '2,18p' "$0"; exit 0 ;; esac
build_release
animbench bounds "$@"
