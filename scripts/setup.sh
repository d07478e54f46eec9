#!/usr/bin/env bash
# Installs what building and testing Brisdal needs on Debian 12, and fetches the
# Dear ImGui sources from Debian's source package into third_party/ (ignored by git).
# Safe to run again: it installs only what is missing.
# Quiet: the output of apt, dpkg and the rest goes to build/setup.log, whose end
# is shown only when a step fails (the exit code is then non-zero).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/quiet.sh
log=build/setup.log
mkdir -p build
: >"$log"

export DEBIAN_FRONTEND=noninteractive
apt=(apt-get -qq -o=Dpkg::Use-Pty=0)
install_opts=(-y --no-install-recommends
  -o=Dpkg::Options::=--force-confdef -o=Dpkg::Options::=--force-confold)

pkgs=(
  build-essential cmake ninja-build pkg-config git ca-certificates dpkg-dev
  zlib1g-dev libgtest-dev libbenchmark-dev
  clang libclang-rt-14-dev
  g++-mingw-w64-x86-64-posix mingw-w64-tools libz-mingw-w64-dev
  wine wine64 xvfb x11-utils xdotool imagemagick bsdutils
  libimage-exiftool-perl libjpeg-turbo-progs webp libheif-examples libavif-bin exiv2 time
  ffmpeg mediainfo
  fonts-roboto-unhinted fonts-dejavu-core fonts-wqy-microhei unzip zip python3 strace
)
need=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep >/dev/null "install ok installed" || need+=("$p")
done
if [ ${#need[@]} -gt 0 ]; then
  quiet "$log" "${apt[@]}" update
  quiet "$log" "${apt[@]}" install "${install_opts[@]}" "${need[@]}"
fi

# The posix thread model is needed for std::thread and std::mutex in the exe.
if command -v update-alternatives >/dev/null; then
  update-alternatives --set x86_64-w64-mingw32-g++ /usr/bin/x86_64-w64-mingw32-g++-posix >/dev/null 2>&1 || true
  update-alternatives --set x86_64-w64-mingw32-gcc /usr/bin/x86_64-w64-mingw32-gcc-posix >/dev/null 2>&1 || true
fi

# Dear ImGui 1.86 from Debian's source package.
if [ ! -f third_party/imgui/imgui.h ]; then
  # apt-get source needs a deb-src entry. Unless the machine has one, write
  # one per deb entry it has (same mirror, suites, components and Signed-By
  # keyring), so that it works with whatever mirror the machine is set up for.
  # The helper needs python3, installed above. Its stdout is the entries (none
  # when the machine has a deb-src entry already).
  own=/etc/apt/sources.list.d/brisdal-src.sources
  new=build/brisdal-src.sources
  quiet "$log" sh -c 'python3 scripts/apt-deb-src.py /etc/apt >"$1"' _ "$new"
  changed=
  if [ ! -s "$new" ]; then
    # The machine has a deb-src entry: ours, from an earlier run, is not needed.
    if [ -e "$own" ]; then rm -f "$own"; changed=1; fi
  elif ! cmp -s "$new" "$own"; then
    install -m 644 "$new" "$own"
    changed=1
  fi
  rm -f "$new"
  if [ -n "$changed" ] || ! { apt-cache showsrc imgui 2>/dev/null || true; } | grep >/dev/null '^Package: imgui$'; then
    quiet "$log" "${apt[@]}" update
  fi

  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  in_tmp() { (cd "$tmp" && "$@"); }
  # apt downloads as its unprivileged _apt user when that user may write to
  # the folder ("sandboxed"), as root otherwise.
  chown _apt "$tmp" 2>/dev/null || true
  # apt-get source checks the .dsc and the tarballs against the hashes in the
  # Sources index, whose Release file is signed by the archive key (Signed-By).
  # dpkg-source -x then checks the tarballs against the .dsc once more and tries
  # the .dsc's own inline signature, which needs the uploader's key from
  # debian-keyring (not installed), so it warns "cannot verify inline signature"
  # and goes on. We keep its checks (no --no-check) and let the warning go to
  # the log: the hashes apt checked against the signed index are what we rely on.
  quiet "$log" in_tmp "${apt[@]}" source --download-only imgui
  quiet "$log" dpkg-source -x --skip-patches "$tmp"/imgui_*.dsc "$tmp/imgui"
  if ! grep -q '^#define IMGUI_VERSION *"1\.86"' "$tmp/imgui/imgui.h"; then
    echo "setup: Debian's imgui source package is not Dear ImGui 1.86: $(grep -m1 '^#define IMGUI_VERSION ' "$tmp/imgui/imgui.h")" >&2
    exit 1
  fi
  mkdir -p third_party
  rm -rf third_party/imgui
  mv "$tmp/imgui" third_party/imgui
fi
echo "setup: ok"
