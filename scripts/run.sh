#!/usr/bin/env bash
# Installs what is missing, builds hlsgate and starts it on its defaults
# (127.0.0.1:8085). Extra arguments are passed to hlsgate.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHLSGATE_TESTS=OFF >/dev/null
cmake --build build -j"$(nproc)" --target hlsgate
exec build/hlsgate "$@"
