# Sourced by the xterm.js checks: finds node and the @xterm/headless package
# (NODE_PATH, then build/node/node_modules, where .ci/run installs it:
# npm install --prefix build/node @xterm/headless), or skips the check (77);
# then sets `here` (the tests folder) and `work`, a scratch folder removed
# at the end.
command -v node >/dev/null || { echo "SKIP: node is missing"; exit 77; }
here=$(cd "$(dirname "$0")" && pwd)
export NODE_PATH="${NODE_PATH:-}:$here/../build/node/node_modules"
node -e 'require("@xterm/headless")' 2>/dev/null ||
  { echo "SKIP: the npm package @xterm/headless is missing (npm install @xterm/headless)"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
