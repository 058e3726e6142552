#!/bin/sh
# Every file given and a few hundred generated ones, plain and mixed with
# escape sequences, look the same in a real terminal emulator (xterm.js,
# headless) before and after cleaning, on a screen that holds them and on
# one of two rows where every line end scrolls (same_picture_xterm.js).
#
#   tests/same_picture_xterm.sh KROMT [FILE...]
# GENERATED (default 400) sets how many files are generated. Skips (77)
# without node or the @xterm/headless package (NODE_PATH is searched, then
# build/node/node_modules, where .ci/run installs it:
# npm install --prefix build/node @xterm/headless).
set -eu
kromt=$1
shift
command -v node >/dev/null || { echo "SKIP: node is missing"; exit 77; }
here=$(cd "$(dirname "$0")" && pwd)
export NODE_PATH="${NODE_PATH:-}:$here/../build/node/node_modules"
node -e 'require("@xterm/headless")' 2>/dev/null ||
  { echo "SKIP: the npm package @xterm/headless is missing (npm install @xterm/headless)"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
node "$here/same_picture_xterm.js" "$kromt" "$work" "${GENERATED:-400}" "$@"
