#!/usr/bin/env bash
# Installs the Debian packages hlsgate needs, only those that are missing.
#   setup.sh                  what building and running needs
#   setup.sh --test           also what the tests need (players, nginx, faketime, ...)
#   setup.sh --cross ARCH     what building and testing for ARCH (arm64, armhf) needs:
#                             the cross toolchain, the target's libraries and qemu-user
set -euo pipefail

packages=(build-essential cmake pkg-config libcurl4-openssl-dev libssl-dev libhttp-parser-dev
          ca-certificates)
foreign=""
case "${1:-}" in
  --test)
    packages+=(googletest libgtest-dev libbenchmark-dev faketime curl nginx-light ffmpeg
               gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good
               gstreamer1.0-plugins-bad gstreamer1.0-libav clang libclang-rt-dev wrk procps)
    # The package test: dpkg-shlibdeps, dpkg-parsechangelog, lintian, man --warnings,
    # systemd-analyze verify, systemctl --root.
    packages+=(dpkg-dev lintian man-db systemd)
    # The shutdown test under Valgrind; the pass-through benchmark's
    # instruction (callgrind) and system call (strace) counts.
    packages+=(valgrind strace)
    # The browser player test: hls.js (from npm, locked) in headless Chromium.
    # Debian's nodejs and npm only where no npm is installed at all, so that a
    # newer Node.js from elsewhere is left alone.
    packages+=(chromium)
    # The status test reads /metrics with a real Prometheus parser.
    packages+=(python3-prometheus-client)
    command -v npm >/dev/null || packages+=(nodejs npm)
    ;;
  --cross)
    foreign=${2:-}
    [[ $foreign == arm64 || $foreign == armhf ]] || { echo "usage: $0 --cross arm64|armhf" >&2; exit 2; }
    # libhttp-parser-dev has no Multi-Arch field: the target's one would remove
    # the host's. Its header is the same everywhere, so the host's serves, and
    # the target's library comes from the co-installable runtime package. The
    # target's libstdc++6 lets qemu-user run the target's binaries without -L;
    # libfaketime is preloaded into the proxy by a test.
    packages+=(crossbuild-essential-$foreign qemu-user-static googletest
               libcurl4-openssl-dev:$foreign libssl-dev:$foreign libgtest-dev:$foreign
               libhttp-parser2.9:$foreign libstdc++6:$foreign libfaketime:$foreign)
    # What the tests run on the build machine: the nginx upstream and its
    # certificate, and the package test's tools.
    packages+=(nginx-light openssl procps dpkg-dev lintian man-db systemd)
    ;;
  "") ;;
  *) echo "usage: $0 [--test | --cross arm64|armhf]" >&2; exit 2 ;;
esac

SUDO=""
[[ $(id -u) -ne 0 ]] && SUDO=sudo
# Other package tools may be running: wait for the lock rather than fail.
apt_get() { DEBIAN_FRONTEND=noninteractive $SUDO apt-get -o DPkg::Lock::Timeout=900 "$@"; }

updated=""
if [[ -n $foreign ]] && ! dpkg --print-foreign-architectures | grep -qx "$foreign"; then
  $SUDO dpkg --add-architecture "$foreign"
  apt_get update -qq
  updated=yes
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  [[ -n $updated ]] || apt_get update -qq
  # A foreign package that would take a host package away (one without a
  # Multi-Arch field) is refused rather than installed.
  removed=$(apt_get install -s --no-install-recommends "${missing[@]}" | awk '$1 == "Remv" {print $2}')
  if [[ -n $removed ]]; then
    echo "setup.sh: installing ${missing[*]} would remove: $removed; nothing installed" >&2
    exit 1
  fi
  apt_get install -y -qq --no-install-recommends "${missing[@]}"
fi
