#!/bin/sh
# Every file given and a few hundred generated ones, plain and mixed with
# escape sequences, look the same in a real terminal emulator (xterm.js,
# headless) before and after cleaning, on a screen that holds them and on
# one of two rows where every line end scrolls (same_picture_xterm.js).
#
#   tests/same_picture_xterm.sh KROMT [FILE...]
# GENERATED (default 400) sets how many files are generated. Skips (77)
# without node or the @xterm/headless package (see xterm_setup.sh).
set -eu
kromt=$1
shift
. "$(dirname "$0")/xterm_setup.sh"
node "$here/same_picture_xterm.js" "$kromt" "$work" "${GENERATED:-400}" "$@"
