#!/usr/bin/env bash
# Fails when a file under src/ includes a file of a folder its layer may not
# use: the layers point one way, from app at the top down to base.
#   base      -> (nothing)
#   net       -> base
#   playlist  -> base
#   http      -> base net
#   upstream  -> base net http
#   timeshift -> base net http upstream playlist
#   front     -> base net http upstream playlist timeshift
#   app       -> every folder
# A folder not listed here has no rule yet and fails too, so that a new room
# gets its place in the order when it is made. Includes between files must
# also form no cycle, inside a folder too.
set -euo pipefail
src="${1:-$(dirname "$0")/../src}"

declare -A allowed=(
  [base]=""
  [net]="base"
  [playlist]="base"
  [http]="base net"
  [upstream]="base net http"
  [timeshift]="base net http upstream playlist"
  [front]="base net http upstream playlist timeshift"
  [app]="base net http upstream playlist timeshift front"
)

status=0
edges=$(mktemp)
trap 'rm -f "$edges"' EXIT
while IFS= read -r file; do
  folder="${file#"$src"/}"
  folder="${folder%%/*}"
  if [[ -z "${allowed[$folder]+set}" ]]; then
    echo "$file: folder '$folder' has no place in the layer order"
    status=1
    continue
  fi
  while IFS= read -r included; do
    target="${included%%/*}"
    [[ -f "$src/$included" ]] && echo "${file#"$src"/} $included" >>"$edges"
    [[ "$target" == "$folder" ]] && continue
    if [[ " ${allowed[$folder]} " != *" $target "* ]]; then
      echo "$file: $folder may not include $included"
      status=1
    fi
  done < <(sed -nE 's/^[[:space:]]*#[[:space:]]*include[[:space:]]+"([^"]+)".*/\1/p' "$file")
done < <(find "$src" -type f \( -name '*.h' -o -name '*.cpp' \) | sort)
if ! tsort "$edges" >/dev/null 2>"$edges.loop"; then
  echo "includes form a cycle:"
  cat "$edges.loop"
  status=1
fi
rm -f "$edges.loop"
exit "$status"
