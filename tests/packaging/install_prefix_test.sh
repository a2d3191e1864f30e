#!/usr/bin/env bash
# `cmake --install` of a package build into DESTDIR with another --prefix: every file lands
# below DESTDIR/PREFIX, the units name the programs and settings file there, and every
# relative link of the installed documents leads to an installed file.
#
#   install_prefix_test.sh BUILD_DIR TMP_PARENT
set -euo pipefail
test_name=packaging.InstallPrefix
# shellcheck source=tests/packaging/lib.sh
source "$(dirname "$0")/lib.sh"

build=$1 tmp_parent=$2
mkdir -p "$tmp_parent"
tmp=$(cd "$(mktemp -d "$tmp_parent/prefix.XXXXXX")" && pwd)
trap 'rm -rf "$tmp"' EXIT
prefix=/opt/ecoa-test

DESTDIR=$tmp/dest cmake --install "$build" --prefix "$prefix" >"$tmp/install.log" ||
    fail "cmake --install failed: $(tail -20 "$tmp/install.log")"
outside=$(cd "$tmp/dest" && find . -type f ! -path ".$prefix/*")
[ -z "$outside" ] || fail "installed outside $prefix: $outside"
units=$tmp/dest$prefix/lib/systemd/system
for program in monitor PF_Manager dbServer pdAlpha pdBravo; do
    [ -x "$tmp/dest$prefix/bin/$program" ] || fail "no $prefix/bin/$program"
done
[ -f "$tmp/dest$prefix/etc/default/ecoa" ] || fail "no $prefix/etc/default/ecoa"
for unit in "$units"/ecoa-*.service; do
    [ "$(basename "$unit")" != ecoa-placement.service ] || continue # runs no program of ours
    exec=$(sed -n 's/^ExecStart=//p' "$unit")
    # Our programs, or a helper of the units in the data folder.
    [[ "$exec" == "$prefix/bin/"* || "$exec" == "$prefix/share/ecoa/"* ]] ||
        fail "$(basename "$unit"): ExecStart=$exec is not under $prefix/bin or $prefix/share/ecoa"
    [ -x "$tmp/dest${exec%% *}" ] || fail "$(basename "$unit"): ExecStart names ${exec%% *}, not installed"
    envfile=$(sed -n 's/^EnvironmentFile=//p' "$unit")
    [ -z "$envfile" ] || [ "$envfile" = "$prefix/etc/default/ecoa" ] ||
        fail "$(basename "$unit"): EnvironmentFile=$envfile"
done
say "$(find "$tmp/dest" -type f | wc -l) files under DESTDIR$prefix, the units' ExecStart lines there"

# The installed documents: each relative link "](target)" names a file beside them.
docs=0 broken=""
while IFS= read -r doc; do
    docs=$((docs + 1))
    while IFS= read -r target; do
        target=${target%%#*}
        [ -z "$target" ] || [[ "$target" =~ ^[a-z]+: ]] || [ -e "$(dirname "$doc")/$target" ] ||
            broken+=" ${doc#"$tmp/dest"} -> $target;"
    done < <(grep -o '](\([^) ]*\))' "$doc" | sed 's/^](\(.*\))$/\1/')
done < <(find "$tmp/dest$prefix/share/doc" -name '*.md')
[ "$docs" -gt 0 ] || fail "no documents installed under $prefix/share/doc"
[ -z "$broken" ] || fail "links of the installed documents that lead nowhere:$broken"
say "$docs installed documents, every link of theirs inside the installation"

# The dissector, from its installed folder taken as Wireshark's Lua plugin folder.
if command -v tshark >/dev/null; then
    plugins=$(cd "$tmp/dest$prefix/lib" && ls -d -- */wireshark/plugins)
    mkdir -p "$tmp/home/.local/lib/wireshark"
    ln -s "$tmp/dest$prefix/lib/$plugins" "$tmp/home/.local/lib/wireshark/plugins"
    protocols=$(HOME=$tmp/home tshark -G protocols 2>/dev/null) || fail "tshark -G protocols failed"
    grep -q $'^ECOA Logical Interface\tELI\teli$' <<<"$protocols" ||
        fail "tshark does not load the installed dissector from $prefix/lib/$plugins"
    say "tshark loads the dissector from $prefix/lib/$plugins"
else
    say "no tshark: the dissector's loading is not checked (scripts/install-deps installs it)"
fi
