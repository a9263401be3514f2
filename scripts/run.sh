#!/usr/bin/env bash
# Builds orvo and starts it with the bundled sample server (under Xvfb when
# there is no display).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target orvo
export VEXO_DESKTOP_NODE="${VEXO_DESKTOP_NODE:-$(command -v node)}"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- ./build/orvo "$@"
fi
exec ./build/orvo "$@"
