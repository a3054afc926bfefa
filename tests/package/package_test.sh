#!/usr/bin/env bash
# package_test.sh BUILD_DIR SOURCE_DIR VERSION
set -euo pipefail
build="$1" source="$2" version="$3"
scratch="$(mktemp -d -t ossel-package.XXXXXX)"
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# 0. A tree that is configured but not built: the install refuses before
# copying anything, and says what to run.
fresh="$scratch/fresh"
cmake -S "$source" -B "$fresh" -G Ninja -DOSSEL_BUILD_TESTS=OFF -DOSSEL_BUILD_BENCH=OFF >/dev/null
if cmake --install "$fresh" --prefix "$scratch/half" >"$scratch/half.log" 2>&1; then
  fail "cmake --install of an unbuilt tree succeeded"
fi
grep -q "Run ./scripts/build first; nothing was installed" "$scratch/half.log" \
  || { cat "$scratch/half.log"; fail "the refused install does not say what to run"; }
grep -q "cairn-lite.1.gz" "$scratch/half.log" || fail "the refused install does not name the man pages"
[[ ! -e "$scratch/half" ]] || fail "the refused install left files in the prefix: $(find "$scratch/half")"

# 1. cmake --install into a prefix.
prefix="$scratch/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
for f in bin/cairn-lite bin/cairn-provider-ossel bin/ossel-emulator \
         share/man/man1/cairn-lite.1.gz share/man/man1/cairn-provider-ossel.1.gz \
         share/man/man1/ossel-emulator.1.gz share/bash-completion/completions/cairn-lite \
         share/doc/cairn-provider-ossel/README.md share/doc/cairn-provider-ossel/CHANGELOG.md \
         share/doc/cairn-provider-ossel/copyright share/doc/cairn-provider-ossel/changelog.gz \
         share/doc/cairn-provider-ossel/docs/cairn-lite.md \
         share/doc/cairn-provider-ossel/examples/quickstart/main.cairn.json; do
  [[ -e "$prefix/$f" ]] || fail "cmake --install left out $f"
done
# Each command of cairn-lite's --help is a paragraph of its own in the man
# page: its usage alone on the line after .TP, its summary below.
page="$(gzip -dc "$prefix/share/man/man1/cairn-lite.1.gz")"
for command in validate plan apply destroy refresh import show schema export output state; do
  grep -A1 -x '\.TP' <<<"$page" | grep -q "^$command\( \|\$\)" \
    || fail "the man page of cairn-lite has no paragraph of its own for $command"
done
grep -A1 -x '\.TP' <<<"$page" | grep "^state " | grep -q "untouched" \
  && fail "the man page of cairn-lite runs the state entry into its summary"
gzip -dc "$prefix/share/doc/cairn-provider-ossel/changelog.gz" | head -n 1 \
  | grep -qx "cairn-provider-ossel ($version) unstable; urgency=medium" \
  || fail "the Debian changelog does not start with $version"

# 2. The Debian package: its control fields, then its files in a scratch root.
(cd "$build" && cpack -G DEB -B "$scratch/deb" >/dev/null) || fail "cpack failed"
deb="$(ls "$scratch"/deb/cairn-provider-ossel_*.deb)"
[[ "$(dpkg-deb -f "$deb" Package)" == "cairn-provider-ossel" ]] || fail "package name"
[[ "$(dpkg-deb -f "$deb" Version)" == "$version" ]] || fail "package version is not $version"
dpkg-deb -f "$deb" Depends | grep -q "libcurl4" || fail "the package does not depend on libcurl4"
dpkg-deb -f "$deb" Depends | grep -q "libpq5" || fail "the package does not depend on libpq5"
root="$scratch/root"
dpkg-deb -x "$deb" "$root"
# cairn-lite opens libpq and libcrypto at run time: linking them again would
# load them for every command.
needed="$(readelf -d "$root/usr/bin/cairn-lite")"
[[ "$needed" != *libpq* ]] || fail "cairn-lite links libpq"
[[ "$needed" != *libcrypto* ]] || fail "cairn-lite links libcrypto"
# lintian: no errors (nor a failed run); warnings are printed but pass.
command -v lintian >/dev/null || fail "lintian is missing (scripts/bootstrap installs it)"
if ! lintian --fail-on error "$deb" >"$scratch/lintian.log" 2>&1; then
  cat "$scratch/lintian.log" >&2
  fail "lintian reports errors on the package"
fi
grep "^W: " "$scratch/lintian.log" || true

# 3. One version everywhere.
[[ "$("$root/usr/bin/cairn-lite" --version)" == "cairn-lite $version" ]] || fail "cairn-lite --version"
[[ "$("$root/usr/bin/ossel-emulator" --version)" == "ossel-emulator $version" ]] || fail "ossel-emulator --version"
"$root/usr/bin/cairn-provider-ossel" --version | grep -qx "cairn-provider-ossel $version (plug-in protocol [0-9.]*)" \
  || fail "cairn-provider-ossel --version"
grep -q "^## \[$version\]" "$source/CHANGELOG.md" || fail "CHANGELOG.md has no entry for $version"
protocol="$("$root/usr/bin/cairn-provider-ossel" --version | sed -n 's/.*(plug-in protocol \([0-9.]*\))$/\1/p')"
head -n 1 "$source/docs/protocol.md" | grep -qx "# Plug-in protocol, version $protocol" \
  || fail "docs/protocol.md is not about protocol $protocol"
grep -q "^cairn-provider-ossel $version speaks this version" "$source/docs/protocol.md" \
  || fail "docs/protocol.md does not name version $version"

# 4. The demo from the installed programs.
"$source/scripts/demo" --installed "$root/usr" >"$scratch/demo.log" 2>&1 || { cat "$scratch/demo.log"; fail "the demo failed from the package"; }
grep -q "Demo finished" "$scratch/demo.log" || fail "the demo did not finish"

# 5. The completion offers commands, options and the state's addresses.
complete_words() {  # words...: the completions of the last one
  PATH="$root/usr/bin:$PATH" bash -c '
    source "$1"; shift
    COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    _cairn_lite; printf "%s\n" "${COMPREPLY[@]}"' _ "$root/usr/share/bash-completion/completions/cairn-lite" "$@"
}
complete_words cairn-lite pl | grep -qx plan || fail "completion of a command"
complete_words cairn-lite plan --par | grep -qx -- --parallelism || fail "completion of an option"
printf '%s\n' '{"format_version":1,"serial":1,"resources":[{"address":"ossel_rule.greet","type":"ossel_rule","name":"greet","id":"r1","attributes":{},"depends_on":[]}]}' >"$scratch/s.json"
complete_words cairn-lite state show --state "$scratch/s.json" "" | grep -qx ossel_rule.greet \
  || fail "completion of an address from the state"
echo "package ok: $deb"
