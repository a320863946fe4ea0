#!/usr/bin/env bash
# Sets up what is missing, builds the program and starts it.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"
build="${VORN_BUILD:-build/release}"
bash scripts/setup.sh "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVORN_TESTS=OFF
cmake --build "$build" -j "$(nproc)"
if [ -x "$build/vorn-macro" ]; then
  exec "$build/vorn-macro" "$@"
fi
echo "The desktop window is not built yet; starting the headless driver (vorn-drive), which reads"
echo "commands as JSON lines on standard input, for example:"
echo '  {"id":1,"cmd":"macro_overview","args":{}}'
exec "$build/vorn-drive" "$@"
