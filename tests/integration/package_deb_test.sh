#!/usr/bin/env bash
# Builds the Debian package from the built tree and checks it the way an
# integrator takes it: its name and fields, what it holds and depends on, its
# license and changelog, what lintian says of it, its binary run from a scratch
# root, its systemd unit as systemd reads it, its maintainer scripts run by dpkg
# on a scratch root, its manual page rendered with warnings on; then installs
# with cmake --install under another prefix. Nothing goes into the real system
# root.
# Usage: package_deb_test.sh <source dir> <build dir> [<architecture> [<emulator>]]
# A cross build gives the target's Debian architecture and the emulator that
# runs its binary (qemu-user); both default to the build machine's own.
set -uo pipefail

source_dir=$1
build_dir=$2
arch=${3:-$(dpkg --print-architecture)}
emulator=${4:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failures=0
check() {  # check DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAIL: $what"; failures=$((failures + 1)); fi
}
has_line() { grep -qxF -- "$2" <<<"$1"; }
contains() { [[ $1 == *"$2"* ]]; }
# A name in a Depends field, with or without a version.
depends_on() { tr ',' '\n' <<<"$1" | awk '{print $1}' | grep -qxF -- "$2"; }

version=$(sed -n 's/^project(hlsgate VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")
echo "version $version, architecture $arch"

echo "== cpack"
if ! (cd "$build_dir" && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1); then
  cat "$work/cpack.log"
  echo "FAIL: cpack"
  exit 1
fi
deb=$work/out/hlsgate_${version}_${arch}.deb
check "the package is named hlsgate_<version>_<arch>.deb" test -f "$deb"
[[ -f $deb ]] || { ls "$work/out"; exit 1; }

echo "== dpkg-deb --info"
dpkg-deb --info "$deb" | sed 's/^/  /'
check "package name" test "$(dpkg-deb -f "$deb" Package)" = hlsgate
check "version from project()" test "$(dpkg-deb -f "$deb" Version)" = "$version"
check "architecture" test "$(dpkg-deb -f "$deb" Architecture)" = "$arch"
depends=$(dpkg-deb -f "$deb" Depends)
for package in libcurl4 libhttp-parser2.9 libssl3; do
  check "depends on $package" depends_on "$depends" "$package"
done
dpkg-deb -e "$deb" "$work/control"
for script in postinst prerm postrm; do
  check "maintainer script $script is executable shell" \
    sh -n "$work/control/$script" -a -x "$work/control/$script"
done

echo "== dpkg-deb --contents"
contents=$(dpkg-deb --contents "$deb")
echo "${contents//$'\n'/$'\n'  }" | sed '1s/^/  /'
paths=$(awk '{print $6}' <<<"$contents")
for path in ./usr/sbin/hlsgate ./usr/share/man/man8/hlsgate.8.gz \
            ./usr/lib/systemd/system/hlsgate.service \
            ./usr/share/doc/hlsgate/examples/hlsgate.init ./usr/share/doc/hlsgate/README.md \
            ./usr/share/doc/hlsgate/copyright ./usr/share/doc/hlsgate/changelog.gz; do
  check "holds $path" has_line "$paths" "$path"
done
outside=$(grep -v -e '^\./$' -e '^\./usr/' <<<"$paths"; grep '^\./usr/local/' <<<"$paths")
check "every file lies under /usr, none under /usr/local" test -z "$outside"
check "the binary is executable and owned by root" \
  grep -Eq '^-rwxr-xr-x root/root .* \./usr/sbin/hlsgate$' <<<"$contents"

echo "== installed into a scratch root"
root=$work/root
dpkg-deb -x "$deb" "$root"
binary=$root/usr/sbin/hlsgate
run_binary() { ${emulator:+"$emulator"} "$binary" "$@"; }
run_binary --help >"$work/help.out" 2>"$work/help.err"
help_status=$?
check "--help exits with status 1" test "$help_status" -eq 1
expected=$(printf '%s\n' "Usage: $binary [options]" "Where options are:" "  --help" \
  "  --listen <val>" "  --log-file <val>" "  --log-file-size <val>" "  --log-file-count <val>" \
  "  --daemonize" "  --pid-file <val>" "  --allow-origin <val>" \
  "  --allow-host <val>" "  --allow-client <val>" "  --allow-status <val>" "  --max-clients <val>")
check "--help prints the usage exactly, without a version" test "$(cat "$work/help.out")" = "$expected"
check "--help writes nothing to standard error" test ! -s "$work/help.err"
# Each library the binary links comes from a package the package depends on:
# the owner of the file the loader takes, by its multiarch folder, since other
# architectures' copies (cross toolchains) may be installed under the same name.
loaded=$(LD_TRACE_LOADED_OBJECTS=1 run_binary 2>/dev/null)
for library in $(readelf -d "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p'); do
  path=$(awk -v l="$library" '$1 == l && $2 == "=>" {print $3}' <<<"$loaded")
  folder=$(basename "$(dirname "${path:-/none/none}")")
  owner=$(dpkg -S "*/$folder/$library" 2>/dev/null | head -n 1 | cut -d: -f1)
  check "$library comes from a dependency (${owner:-no package})" \
    depends_on "$depends" "${owner:-?}"
done

echo "== changelog and copyright"
doc=$root/usr/share/doc/hlsgate
changelog=$source_dir/packaging/debian/changelog
check "the newest changelog entry is the version of project()" \
  test "$(dpkg-parsechangelog -l "$changelog" -S Version)" = "$version"
check "changelog.gz is the changelog of the source" cmp -s <(zcat "$doc/changelog.gz") "$changelog"
license=$source_dir/LICENSE
copyright=$doc/copyright
check "copyright is in the machine-readable format" \
  test "$(head -n 1 "$copyright")" = "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"
check "copyright names the holder of LICENSE" \
  has_line "$(cat "$copyright")" "Copyright: $(sed -n 's/^Copyright (c) //p' "$license")"
# The text of the stand-alone paragraph "License: Expat", unfolded, against the
# permission text of LICENSE.
check "copyright carries the license text of LICENSE" cmp -s \
  <(awk -v RS= '/^License: Expat\n/ {print}' "$copyright" | tail -n +2 |
    sed -e 's/^ //' -e 's/^\.$//') \
  <(sed -n '/^Permission is hereby granted/,$p' "$license")

echo "== lintian"
if command -v lintian >/dev/null; then
  # Errors and warnings fail; informational tags are printed only.
  lintian --display-info --fail-on error,warning "$deb" >"$work/lintian.out" 2>&1
  lintian_status=$?
  sed 's/^/  /' "$work/lintian.out"
  check "lintian finds no error and no warning" test "$lintian_status" -eq 0
else
  check "lintian is installed (scripts/setup.sh --test)" false
fi

echo "== systemd unit"
unit=$root/usr/lib/systemd/system/hlsgate.service
sed 's/^/  /' "$unit" | grep -v -e '^  #' -e '^  $'
unit_text=$(cat "$unit")
for line in "Type=simple" "ExecStart=/usr/sbin/hlsgate" "Restart=on-failure" "DynamicUser=yes" \
            "NoNewPrivileges=yes" "ProtectSystem=strict" "ProtectHome=yes" "PrivateTmp=yes" \
            "RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX"; do
  check "unit has $line" has_line "$unit_text" "$line"
done
if command -v systemd-analyze >/dev/null; then
  # verify also checks that ExecStart names an executable, so the copy it reads
  # names the binary in the scratch root.
  mkdir -p "$work/verify"
  sed "s#^ExecStart=/usr/sbin/hlsgate#ExecStart=$binary#" "$unit" >"$work/verify/hlsgate.service"
  verify=$(systemd-analyze verify --man=no "$work/verify/hlsgate.service" 2>&1)
  verify_status=$?
  [[ -n $verify ]] && echo "  $verify"
  check "systemd-analyze verify accepts the unit without a word" \
    test "$verify_status" -eq 0 -a -z "$verify"
  # The drop-in the manual page gives for another listen address, as written there.
  mkdir -p "$work/verify/hlsgate.service.d"
  zcat "$root/usr/share/man/man8/hlsgate.8.gz" | sed -n '/^\[Service\]$/,/^ExecStart=.*listen/p' |
    sed -e 's/\\-/-/g' -e "s#^ExecStart=/usr/sbin/hlsgate#ExecStart=$binary#" \
    >"$work/verify/hlsgate.service.d/listen.conf"
  sed 's/^/  listen.conf: /' "$work/verify/hlsgate.service.d/listen.conf"
  verify=$(systemd-analyze verify --man=no "$work/verify/hlsgate.service" 2>&1)
  verify_status=$?
  [[ -n $verify ]] && echo "  $verify"
  check "the documented drop-in replaces ExecStart with --listen" \
    grep -qx "ExecStart=$binary --listen 0.0.0.0:8085" "$work/verify/hlsgate.service.d/listen.conf"
  check "systemd-analyze verify accepts the unit with that drop-in" \
    test "$verify_status" -eq 0 -a -z "$verify"
else
  echo "skipped: systemd-analyze is not installed, the unit is not verified"
fi

echo "== maintainer scripts, run by dpkg on a scratch root"
# dpkg --root with chrootless scripts hands the root to them in DPKG_ROOT, which
# deb-systemd-helper works under and which keeps deb-systemd-invoke and the
# restart in postinst off the running system. The libraries are not in the
# scratch root's database, hence --force-depends.
if [[ $(id -u) -ne 0 ]]; then
  echo "skipped: dpkg --root needs root"
elif ! command -v systemctl >/dev/null; then
  echo "skipped: systemctl is not installed to enable the unit with"
else
  dpkg_root=$work/dpkg-root
  mkdir -p "$dpkg_root/var/lib/dpkg/info" "$dpkg_root/var/lib/dpkg/updates"
  touch "$dpkg_root/var/lib/dpkg/status"
  # The scratch root accepts the package's architecture beside the native one.
  printf '%s\n' "$(dpkg --print-architecture)" "$arch" | sort -u >"$dpkg_root/var/lib/dpkg/arch"
  in_root() {  # in_root DPKG-ARGUMENTS...
    dpkg --root="$dpkg_root" --force-script-chrootless --force-depends --log=/dev/null "$@" \
      >>"$work/dpkg.log" 2>&1
  }
  wants=$dpkg_root/etc/systemd/system/multi-user.target.wants/hlsgate.service
  state=$dpkg_root/var/lib/systemd/deb-systemd-helper-enabled
  check "dpkg installs the package" in_root --install "$deb"
  check "the install does not enable the service" test ! -e "$wants" -a ! -L "$wants"
  systemctl --root="$dpkg_root" --quiet enable hlsgate.service >>"$work/dpkg.log" 2>&1
  check "an upgrade over an enabled service succeeds" in_root --install "$deb"
  check "the upgrade keeps the service enabled" test -L "$wants"
  check "the enablement is recorded for the purge" test -e "$state/multi-user.target.wants/hlsgate.service"
  check "dpkg removes the package" in_root --remove hlsgate
  check "the removal takes the binary and the unit" \
    test ! -e "$dpkg_root/usr/sbin/hlsgate" -a ! -e "$dpkg_root/usr/lib/systemd/system/hlsgate.service"
  check "dpkg purges the package" in_root --purge hlsgate
  check "the purge removes the enablement" test ! -e "$wants" -a ! -L "$wants"
  check "the purge leaves no record of hlsgate" test -z "$(find "$state" -name 'hlsgate*' 2>/dev/null)"
  ((failures)) && sed 's/^/  dpkg: /' "$work/dpkg.log"
fi

echo "== manual page"
page=$root/usr/share/man/man8/hlsgate.8.gz
if command -v man >/dev/null; then
  LC_ALL=C MANWIDTH=100 MANPAGER=cat man --warnings -l "$page" >"$work/page.txt" 2>"$work/page.err"
else
  zcat "$page" | LC_ALL=C groff -ww -man -Tascii -P-cbou >"$work/page.txt" 2>"$work/page.err"
fi
check "the page renders without warnings" test ! -s "$work/page.err"
sed 's/^/  /' "$work/page.err"
# Lines joined, so that a phrase broken across lines still matches.
page_text=$(tr -s ' \n' '  ' <"$work/page.txt")
for section in NAME SYNOPSIS DESCRIPTION OPTIONS MODES "TIMESHIFT PARAMETERS" SIGNALS \
               "EXIT STATUS" FILES EXAMPLES; do
  check "page has the section $section" grep -qx "$section" "$work/page.txt"
done
for option in $(awk '$1 ~ /^--/ {print $1}' "$work/help.out"); do
  check "page explains $option" grep -qE -- "^ +$option( |$)" "$work/page.txt"
done
for parameter in "start_time=" "minimum_time=seconds [^=]* Default 32\." \
                 "step_time=length [^=]* Default 300\." "keep_time=seconds [^=]* Default 900\." \
                 "token=text [^=]*=text, percent-encoded" SIGTERM SIGINT SIGHUP \
                 "/http://" "/https://" "timeshift.m3u8" ffplay ffmpeg mpv "hlsgate $version"; do
  check "page mentions ${parameter//\\/}" grep -qE -- "$parameter" <<<"$page_text"
done
check "page names the installed unit" contains "$page_text" "/usr/lib/systemd/system/hlsgate.service"
check "page's drop-in names the installed binary" \
  contains "$page_text" "ExecStart=/usr/sbin/hlsgate --listen 0.0.0.0:8085"

echo "== cmake --install under another prefix"
stage=$work/stage
if DESTDIR=$stage cmake --install "$build_dir" --prefix /opt/hlsgate >"$work/install.log" 2>&1; then
  for path in sbin/hlsgate share/man/man8/hlsgate.8.gz lib/systemd/system/hlsgate.service \
              share/doc/hlsgate/examples/hlsgate.init; do
    check "installs /opt/hlsgate/$path" test -e "$stage/opt/hlsgate/$path"
  done
  check "the unit starts the binary where it was installed" \
    grep -qx "ExecStart=/opt/hlsgate/sbin/hlsgate" "$stage/opt/hlsgate/lib/systemd/system/hlsgate.service"
  check "the page names the unit where it was installed" \
    grep -q "/opt/hlsgate/lib/systemd/system/hlsgate.service" \
    <(zcat "$stage/opt/hlsgate/share/man/man8/hlsgate.8.gz")
else
  cat "$work/install.log"
  check "cmake --install" false
fi

echo "package test: $failures failure(s)"
((failures == 0))
