#!/usr/bin/env bash
# Installs what building and testing Brisdal needs on Debian 12, and fetches the
# Dear ImGui sources from Debian's source package into third_party/ (ignored by git).
# Safe to run again: it installs only what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

pkgs=(
  build-essential cmake ninja-build pkg-config git ca-certificates dpkg-dev
  zlib1g-dev libgtest-dev libbenchmark-dev
  clang libclang-rt-14-dev
  g++-mingw-w64-x86-64-posix mingw-w64-tools libz-mingw-w64-dev
  wine wine64 xvfb x11-utils xdotool imagemagick bsdutils
  libimage-exiftool-perl libjpeg-turbo-progs webp libheif-examples libavif-bin exiv2 time
  fonts-roboto-unhinted unzip zip python3
)
need=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || need+=("$p")
done
if [ ${#need[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${need[@]}"
fi

# The posix thread model is needed for std::thread and std::mutex in the exe.
if command -v update-alternatives >/dev/null; then
  update-alternatives --set x86_64-w64-mingw32-g++ /usr/bin/x86_64-w64-mingw32-g++-posix >/dev/null 2>&1 || true
  update-alternatives --set x86_64-w64-mingw32-gcc /usr/bin/x86_64-w64-mingw32-gcc-posix >/dev/null 2>&1 || true
fi

# Dear ImGui 1.86 from Debian's source package.
if [ ! -f third_party/imgui/imgui.h ]; then
  if ! grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ && ! grep -qs '^deb-src' /etc/apt/sources.list; then
    cat > /etc/apt/sources.list.d/brisdal-src.sources <<'SRC'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
    apt-get update -qq
  fi
  tmp=$(mktemp -d)
  (cd "$tmp" && apt-get source -qq --download-only imgui >/dev/null && dpkg-source -x --skip-patches imgui_*.dsc imgui >/dev/null)
  mkdir -p third_party
  rm -rf third_party/imgui
  mv "$tmp/imgui" third_party/imgui
  rm -rf "$tmp"
fi
echo "setup: ok"
