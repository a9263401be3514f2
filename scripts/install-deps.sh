#!/usr/bin/env bash
# Installs what orvo needs to build, run and test on Debian 12.
set -euo pipefail

packages=(
  build-essential cmake pkg-config clang clang-format
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  nlohmann-json3-dev libicu-dev libpng-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev
  libcurl4-gnutls-dev libsodium-dev libarchive-dev minisign openssl
  xvfb xauth x11-utils xdotool imagemagick fonts-noto-cjk dbus-x11 python3-gi procps openbox
  # The end-to-end tests read the find bar over the accessibility bus, and
  # give the engine a microphone (a silent sound-server source) to refuse.
  at-spi2-core gir1.2-atspi-2.0 pulseaudio
)
command -v node >/dev/null 2>&1 || packages+=(nodejs)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
"${as_root[@]}" apt-get update -q
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
