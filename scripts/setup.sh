#!/usr/bin/env bash
# Installs the Debian packages hlsgate needs, only those that are missing.
#   setup.sh          what building and running needs
#   setup.sh --test   also what the tests need (players, nginx, faketime, ...)
set -euo pipefail

packages=(build-essential cmake pkg-config libcurl4-openssl-dev libssl-dev libhttp-parser-dev
          ca-certificates)
if [[ "${1:-}" == "--test" ]]; then
  packages+=(googletest libgtest-dev libbenchmark-dev faketime curl nginx-light ffmpeg
             gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good
             gstreamer1.0-plugins-bad gstreamer1.0-libav clang libclang-rt-dev wrk procps)
  # The package test: dpkg-shlibdeps, dpkg-parsechangelog, lintian, man --warnings,
  # systemd-analyze verify, systemctl --root.
  packages+=(dpkg-dev lintian man-db systemd)
  # The shutdown test under Valgrind.
  packages+=(valgrind)
  # The browser player test: hls.js (from npm, locked) in headless Chromium.
  # Debian's nodejs and npm only where no npm is installed at all, so that a
  # newer Node.js from elsewhere is left alone.
  packages+=(chromium)
  command -v npm >/dev/null || packages+=(nodejs npm)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""
  [[ $(id -u) -ne 0 ]] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
