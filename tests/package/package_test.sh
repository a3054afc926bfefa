#!/usr/bin/env bash
# package_test.sh BUILD_DIR SOURCE_DIR VERSION
set -euo pipefail
build="$1" source="$2" version="$3"
scratch="$(mktemp -d -t ossel-package.XXXXXX)"
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# 1. cmake --install into a prefix.
prefix="$scratch/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
for f in bin/cairn-lite bin/cairn-provider-ossel bin/ossel-emulator \
         share/man/man1/cairn-lite.1 share/man/man1/cairn-provider-ossel.1 \
         share/man/man1/ossel-emulator.1 share/bash-completion/completions/cairn-lite \
         share/doc/cairn-provider-ossel/README.md share/doc/cairn-provider-ossel/CHANGELOG.md \
         share/doc/cairn-provider-ossel/docs/cairn-lite.md \
         share/doc/cairn-provider-ossel/examples/quickstart/main.cairn.json; do
  [[ -e "$prefix/$f" ]] || fail "cmake --install left out $f"
done
grep -q "cairn-lite" "$prefix/share/man/man1/cairn-lite.1" || fail "the man page of cairn-lite is empty"

# 2. The Debian package: its control fields, then its files in a scratch root.
(cd "$build" && cpack -G DEB -B "$scratch/deb" >/dev/null) || fail "cpack failed"
deb="$(ls "$scratch"/deb/cairn-provider-ossel_*.deb)"
[[ "$(dpkg-deb -f "$deb" Package)" == "cairn-provider-ossel" ]] || fail "package name"
[[ "$(dpkg-deb -f "$deb" Version)" == "$version" ]] || fail "package version is not $version"
dpkg-deb -f "$deb" Depends | grep -q "libcurl4" || fail "the package does not depend on libcurl4"
root="$scratch/root"
dpkg-deb -x "$deb" "$root"

# 3. One version everywhere.
[[ "$("$root/usr/bin/cairn-lite" --version)" == "cairn-lite $version" ]] || fail "cairn-lite --version"
[[ "$("$root/usr/bin/ossel-emulator" --version)" == "ossel-emulator $version" ]] || fail "ossel-emulator --version"
"$root/usr/bin/cairn-provider-ossel" --version | grep -qx "cairn-provider-ossel $version (plug-in protocol [0-9.]*)" \
  || fail "cairn-provider-ossel --version"
grep -q "^## \[$version\]" "$source/CHANGELOG.md" || fail "CHANGELOG.md has no entry for $version"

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
