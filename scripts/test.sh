#!/usr/bin/env bash
# Installs what is missing, builds hlsgate and every test, and runs them:
# once in a plain build and once under AddressSanitizer and UndefinedBehaviorSanitizer,
# then for the ARM devices under emulation (see the end).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh --test
jobs=$(nproc)

# The tests are asked for explicitly: scripts/run.sh configures build/ without
# them, and the cache would keep that. A ctest that finds no test fails.
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHLSGATE_WERROR=ON -DHLSGATE_TESTS=ON >/dev/null
cmake --build build -j"$jobs"
(cd build && ctest --no-tests=error --output-on-failure -j"$jobs")

cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DHLSGATE_SANITIZE=ON -DHLSGATE_WERROR=ON \
  -DHLSGATE_TESTS=ON >/dev/null
cmake --build build-sanitize -j"$jobs"
(cd build-sanitize && ctest --no-tests=error --output-on-failure -j"$jobs" -LE player)

# The devices' architectures, built with Debian's cross toolchains and run
# under qemu-user: arm64 with every test but the real players, armhf with the
# unit-level tests and the package.
bash scripts/setup.sh --cross arm64
bash scripts/setup.sh --cross armhf
cross_stage() {  # cross_stage BUILD-DIR TOOLCHAIN CTEST-ARGUMENTS...
  local dir=$1 toolchain=$2
  shift 2
  cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE="cmake/$toolchain.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHLSGATE_WERROR=ON -DHLSGATE_TESTS=ON >/dev/null
  cmake --build "$dir" -j"$jobs"
  # Emulated tests are several times slower, and the machine may be shared:
  # a test that fails is run once more before the stage fails.
  (cd "$dir" && ctest --no-tests=error --output-on-failure -j"$jobs" --repeat until-pass:2 "$@")
}
cross_stage build-arm64 aarch64-linux-gnu -LE player
cross_stage build-armhf arm-linux-gnueabihf -LE "player|integration"

# Every fuzz target, built with clang (libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer), runs for 60 s from its saved corpus, several at
# once; a crash, a sanitizer report or a broken invariant fails the run.
bash scripts/fuzz.sh 60
