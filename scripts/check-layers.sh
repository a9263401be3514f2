#!/usr/bin/env bash
# Layers point one way: shell code sees only the platform's interfaces, and the
# platform never includes shell headers.
set -euo pipefail
cd "$(dirname "$0")/.."
status=0
shell_dirs=(src/lib src/native_prefs src/shell config)
if grep -rnE '#include[[:space:]]*[<"](gtk/|gdk/|glib|gio/|webkit|libayatana|unistd\.h|fcntl\.h|sys/|pthread\.h|signal\.h|dirent\.h|netinet/|arpa/|poll\.h|spawn\.h|platform/(backend|app_core)\.hpp|platform/gtk/|platform/headless/)' "${shell_dirs[@]}"; then
  echo "shell code includes a toolkit, POSIX or backend header" >&2
  status=1
fi
if grep -rnE '#include[[:space:]]*"(lib|native_prefs|shell|config)/' src/platform; then
  echo "the platform includes a shell header" >&2
  status=1
fi
exit $status
