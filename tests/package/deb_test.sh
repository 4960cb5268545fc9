#!/usr/bin/env bash
# The Debian package of a build tree, made with CPack, unpacked into an empty folder root and
# run from there: the door's help, and the door host serving one telnet caller with the
# packaged template and host-file tool.
#   deb_test.sh BUILD-DIR VERSION PREFIX
# Ends with 77 (skipped) where the tools to make or unpack a Debian package are missing.
set -euo pipefail
build=$1
version=$2
prefix=${3#/}  # where the package puts the programs: the build's install prefix
for tool in dpkg-deb dpkg-shlibdeps cpack; do
  if ! command -v "$tool" >/dev/null; then
    echo "skipped: $tool is not installed, so no Debian package can be made or unpacked"
    exit 77
  fi
done
work=$(mktemp -d "${TMPDIR:-/tmp}/korvail-deb.XXXXXX")
host_pid=
cleanup() {
  [ -n "$host_pid" ] && kill "$host_pid" 2>/dev/null && wait "$host_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack -G DEB"; }
deb=$(ls "$work"/out/*.deb)
[ "$(dpkg-deb -f "$deb" Package)" = korvail ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "version $(dpkg-deb -f "$deb" Version)"
dpkg-deb -f "$deb" Depends | grep -q libtelnet || fail "no libtelnet in $(dpkg-deb -f "$deb" Depends)"

# Where lintian is installed, the package, made for /usr as the README's package build is
# whatever this build's prefix, has no error or warning of it.
if command -v lintian >/dev/null; then
  cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/lint" \
    -D CPACK_PACKAGING_INSTALL_PREFIX=/usr >"$work/cpack-lint.log" 2>&1 ||
    { cat "$work/cpack-lint.log"; fail "cpack -G DEB for /usr"; }
  lintian --tag-display-limit 0 "$work"/lint/*.deb 2>/dev/null >"$work/lintian.log" || true
  unsettled=$(grep -E '^[EW]: ' "$work/lintian.log" || true)
  [ -z "$unsettled" ] || fail "lintian: $unsettled"
fi

root="$work/root"
mkdir "$root"
dpkg-deb -x "$deb" "$root"
for file in bin/korvail bin/hostfile bin/tavrin-bridge bin/tavrin-host libexec/korvail/COMMAND.COM \
  share/korvail/examples/host/PCEDOOR.DA1.txt "share/korvail/examples/door/ZEK!KRVL.ANS" \
  share/korvail/examples/xinetd/korvail; do
  [ -e "$root/$prefix/$file" ] || fail "the package has no /$prefix/$file"
done
# The README the manual pages send the reader to, the licence, and a changelog whose newest entry
# is this version.
doc="$root/$prefix/share/doc/korvail"
for file in README.md copyright changelog.gz; do
  [ -s "$doc/$file" ] || fail "the package has no /$prefix/share/doc/korvail/$file"
done
grep -q '^License: Expat$' "$doc/copyright" || fail "the copyright file names no licence"
zcat "$doc/changelog.gz" | head -n 1 | grep -q "^korvail ($version) " ||
  fail "the changelog's newest entry is not $version: $(zcat "$doc/changelog.gz" | head -n 1)"
# Each program's manual page, gzipped as Debian wants it, with the package's version, and no
# page left uncompressed; each program names the same version.
man1="$root/$prefix/share/man/man1"
for program in korvail hostfile tavrin-bridge tavrin-host; do
  gzip -t "$man1/$program.1.gz" 2>/dev/null || fail "the package has no gzipped page for $program"
  zcat "$man1/$program.1.gz" | grep -q "^\.TH ${program^^} 1" ||
    fail "$program.1.gz is not $program's manual page"
  zcat "$man1/$program.1.gz" | grep -q "^\.TH ${program^^} 1 .* \"korvail $version\"" ||
    fail "$program.1.gz does not name version $version"
  said=$("$root/$prefix/bin/$program" --version </dev/null) || fail "$program --version ended with $?"
  [ "$said" = "$program $version" ] || fail "$program --version wrote: $said"
done
unzipped=$(find "$man1" -type f ! -name '*.gz')
[ -z "$unzipped" ] || fail "uncompressed manual pages: $unzipped"

# The door host's systemd units, where systemd looks for a package's; where systemd-analyze is
# installed, they are sound and name programs the package has (checked with the unpacked root's
# paths in the units' place).
units="$root/$prefix/lib/systemd/system"
unit_names="tavrin-host.socket tavrin-host.service tavrin-host-inetd.socket tavrin-host-inetd@.service"
for unit in $unit_names; do
  [ -s "$units/$unit" ] || fail "the package has no /$prefix/lib/systemd/system/$unit"
done
grep -q "^ExecStart=/$prefix/bin/tavrin-host " "$units/tavrin-host.service" ||
  fail "tavrin-host.service does not start /$prefix/bin/tavrin-host"
if command -v systemd-analyze >/dev/null; then
  mkdir "$work/units"
  for unit in $unit_names; do
    sed "s#/$prefix/#$root/$prefix/#g" "$units/$unit" >"$work/units/$unit"
  done
  verified=$(cd "$work/units" && for unit in $unit_names; do echo "./$unit"; done |
    xargs systemd-analyze verify --man=no 2>&1) || fail "systemd-analyze verify: $verified"
  [ -z "$verified" ] || fail "systemd-analyze verify: $verified"
fi

help=$(TAVRIN_CONSOLE=none "$root/$prefix/bin/korvail" -? </dev/null) || fail "korvail -? ended with $?"
grep -q "Valid command line switches" <<<"$help" || fail "korvail -? wrote: $help"

# The door host of the package, with its own template and host-file tool, for one caller.
mkdir "$work/door"
cp "$root/$prefix/share/korvail/examples/door/"* "$work/door/"
(cd "$work/door" && exec "$root/$prefix/bin/tavrin-host" --listen 127.0.0.1:0 --host-dir "$work/host" \
  --nodes 1 -- "$root/$prefix/bin/korvail" 2>"$work/host.log" </dev/null >/dev/null) &
host_pid=$!
port=
for _ in $(seq 300); do
  port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/host.log")
  [ -n "$port" ] && break
  kill -0 "$host_pid" 2>/dev/null || break
  sleep 0.1
done
[ -n "$port" ] || { cat "$work/host.log"; fail "the door host did not listen"; }
exec 3<>"/dev/tcp/127.0.0.1/$port"
screen=
for _ in $(seq 300); do
  chunk=$(timeout 0.1 cat <&3 | tr -d '\0' || true)
  screen+=$chunk
  grep -q "Comnd" <<<"$screen" && break
done
grep -q "Comnd" <<<"$screen" || { cat "$work/host.log"; fail "the caller never reached the menu"; }
printf q >&3
timeout 30 cat <&3 >/dev/null || true
exec 3>&-
for _ in $(seq 300); do
  grep -q "door ended" "$work/host.log" && break
  sleep 0.1
done
grep -q "node 1: door ended with error level 0; drop record: Jane Caller" "$work/host.log" ||
  { cat "$work/host.log"; fail "the door's end is not in the door host's log"; }
echo "the package installs into a folder root and runs from there"
