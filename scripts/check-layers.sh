#!/usr/bin/env bash
# Layers point one way: shell code sees only the platform's interfaces, and the
# platform never includes shell headers. The page-facing components are
# toolkit-free, and the GTK backend holds only code that calls the toolkit.
set -euo pipefail
cd "$(dirname "$0")/.."
status=0
shell_dirs=(src/shell config)
if grep -rnE '#include[[:space:]]*[<"](gtk/|gdk/|glib|gio/|webkit|libayatana|unistd\.h|fcntl\.h|sys/|pthread\.h|signal\.h|dirent\.h|netinet/|arpa/|poll\.h|spawn\.h|platform/(backend|app_core)\.hpp|platform/gtk/|platform/headless/)' "${shell_dirs[@]}"; then
  echo "shell code includes a toolkit, POSIX or backend header" >&2
  status=1
fi
if grep -rnE '#include[[:space:]]*"(shell|config)/' src/platform; then
  echo "the platform includes a shell header" >&2
  status=1
fi
if grep -rnE '#include[[:space:]]*[<"](gtk/|gdk/|gdk-pixbuf/|glib|gio/|gobject/|webkit|JavaScriptCore/|jsc/|libsoup|libayatana|libappindicator|platform/gtk/|platform/headless/)' src/platform/components; then
  echo "a component includes a toolkit or backend header" >&2
  status=1
fi

# The OS interface names no POSIX: descriptors, pids as pid_t, signals, /proc
# and errno stay inside src/platform/os/posix/, where every implementation of
# the interface lives. Above it nothing calls POSIX; only the GTK backend (a
# Linux backend may use Linux) does. Tests may use POSIX to observe the system
# from outside and are not checked.
posix_words='\bpid_t\b|\bSIGKILL\b|\berrno\b|\bint fd\b|::open\(|\bfsync\b|\brenameat2\b|\.native\(\)'
if grep -rnE "$posix_words" src config --include='*.cpp' --include='*.hpp' |
  grep -vE '^src/platform/(os/posix|gtk)/'; then
  echo "POSIX is used outside src/platform/os/posix/ and the GTK backend" >&2
  status=1
fi
posix_headers='#include[[:space:]]*<(unistd\.h|fcntl\.h|sys/|pthread\.h|signal\.h|csignal|cerrno|errno\.h|dirent\.h|netinet/|arpa/|poll\.h|spawn\.h|dlfcn\.h|execinfo\.h)'
if grep -rnE "$posix_headers" src/platform/os/*.hpp src/platform/os/windows src/platform/components \
  src/platform/headless src/platform/url src/platform/acl src/platform/*.cpp src/platform/*.hpp; then
  echo "the OS interface, the platform's core, a component or the headless backend includes a POSIX header" >&2
  status=1
fi
if grep -nE '/proc/|\bSIG[A-Z]{3,}\b|\bpidfd\b' src/platform/os/*.hpp; then
  echo "the OS interface names a POSIX mechanism" >&2
  status=1
fi
for source in src/platform/os/*.cpp; do
  [ -e "$source" ] || continue
  echo "$source: an implementation of the OS interface belongs in src/platform/os/<platform>/" >&2
  status=1
done

# Whether the source calls GTK, GDK, GLib/GIO, WebKitGTK, JavaScriptCore or
# the indicator: a call of a toolkit function or a toolkit macro (G_OBJECT,
# GTK_WINDOW, G_CALLBACK, ...), outside comments and string literals.
calls_toolkit() {
  perl -0777 -ne '
    s{/\*.*?\*/}{}gs;
    s{//[^\n]*}{}g;
    s{"(?:\\.|[^"\\\n])*"}{""}g;
    exit(/\b(?:gtk|gdk|g|webkit|jsc|soup|app_indicator)_[a-z0-9_]+\s*\(|\b(?:G|GTK|GDK|WEBKIT|JSC)_[A-Z][A-Z0-9_]*\b/ ? 0 : 1);
  ' "$1"
}
for source in src/platform/gtk/*.cpp; do
  if ! calls_toolkit "$source"; then
    echo "$source calls no toolkit function: its rules belong in src/platform/components/" >&2
    status=1
  fi
done
# A header is checked with its source of the same name; one without such a
# source declares what other sources of the backend define, or is left over.
for header in src/platform/gtk/*.hpp; do
  source="${header%.hpp}.cpp"
  [ -e "$source" ] && continue
  stem="$(basename "$header")"
  if ! grep -lqF "platform/gtk/$stem" src/platform/gtk/*.cpp; then
    echo "$header is included by no source of the GTK backend" >&2
    status=1
  fi
done
exit $status
