#!/usr/bin/env bash
# What a packager and a user who builds from source meet:
#   check-install.sh BUILD_DIR VERSION
# installs the build with cmake --install, makes the Debian package with
# CPack, looks into it with dpkg-deb, unpacks it with dpkg -x, runs the
# unpacked tarnwick-cli and reads its manual page, and has lintian check it.
set -euo pipefail
build=$1
version=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# cmake --install into a prefix: the program runs, man finds its page.
cmake --install "$build" --prefix "$tmp/prefix" >/dev/null
"$tmp/prefix/bin/tarnwick-cli" --help | grep -q '^Usage: tarnwick-cli' || fail "installed --help"
[ "$("$tmp/prefix/bin/tarnwick-cli" --version)" = "tarnwick-cli $version" ] || fail "installed --version"
for f in share/man/man1/tarnwick-cli.1.gz share/doc/tarnwick/copyright share/doc/tarnwick/LICENSE \
         share/doc/tarnwick/changelog.gz share/doc/tarnwick/CLI.md; do
  [ -s "$tmp/prefix/$f" ] || fail "not installed: $f"
done
# The desktop program with its menu entry and icon, when it was built.
app=0
[ -x "$build/app/tarnwick" ] && app=1
if [ "$app" = 1 ]; then
  for f in bin/tarnwick share/applications/tarnwick.desktop share/icons/hicolor/scalable/apps/tarnwick.svg \
           share/man/man1/tarnwick.1.gz; do
    [ -s "$tmp/prefix/$f" ] || fail "not installed: $f"
  done
  if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$tmp/prefix/share/applications/tarnwick.desktop" || fail "desktop file"
  fi
  grep -q '^Exec=tarnwick$' "$tmp/prefix/share/applications/tarnwick.desktop" || fail "desktop file Exec"
  grep -q '^Icon=tarnwick$' "$tmp/prefix/share/applications/tarnwick.desktop" || fail "desktop file Icon"
  # The installed program refuses an unknown argument without a display.
  status=0
  HOME="$tmp/home" "$tmp/prefix/bin/tarnwick" -unknown 2>/dev/null || status=$?
  [ "$status" = 2 ] || fail "installed tarnwick -unknown exited $status"
fi
page=$(MANWIDTH=80 man -M "$tmp/prefix/share/man" tarnwick-cli 2>&1) || fail "man tarnwick-cli: $page"
for section in NAME SYNOPSIS DESCRIPTION OPTIONS COMMANDS 'EXIT STATUS' EXAMPLES; do
  grep -q "^$section" <<<"$page" || fail "manual page without $section"
done
# Every command and every option of the program's usage is in the page.
for word in info devices partitions scan recover --quiet --log --version --mode --types \
            --raw-result-dir --partition --json --report; do
  grep -q -- "$word" <<<"$page" || fail "manual page does not name $word"
done

# The Debian package.
cpack --config "$build/CPackConfig.cmake" -B "$tmp/package" >"$tmp/cpack.log" 2>&1 ||
  { cat "$tmp/cpack.log" >&2; fail "cpack"; }
deb=$(ls "$tmp"/package/tarnwick_"$version"_*.deb) || fail "no .deb made"
info=$(dpkg-deb --info "$deb")
grep -q '^ Package: tarnwick$' <<<"$info" || fail "package name: $info"
grep -q "^ Version: $version\$" <<<"$info" || fail "version: $info"
depends=$(grep '^ Depends:' <<<"$info") || fail "no runtime dependencies declared"
# the container-image libraries come in through shlibdeps as well
for lib in libc6 libstdc++6 libewf2 libvhdi1 libvmdk1 libqcow1; do grep -q "$lib" <<<"$depends" || fail "$lib not in $depends"; done
if [ "$app" = 1 ]; then
  for lib in libqt6widgets6 libqt6gui6 libqt6core6 libqt6svg6; do grep -q "$lib" <<<"$depends" || fail "$lib not in $depends"; done
fi
contents=$(dpkg-deb --contents "$deb")
for f in ./usr/bin/tarnwick-cli ./usr/share/man/man1/tarnwick-cli.1.gz \
         ./usr/share/doc/tarnwick/copyright ./usr/share/doc/tarnwick/changelog.gz; do
  grep -q " $f\$" <<<"$contents" || fail "$f not in the package"
done
if [ "$app" = 1 ]; then
  for f in ./usr/bin/tarnwick ./usr/share/applications/tarnwick.desktop ./usr/share/icons/hicolor/scalable/apps/tarnwick.svg \
           ./usr/share/man/man1/tarnwick.1.gz; do
    grep -q " $f\$" <<<"$contents" || fail "$f not in the package"
  done
fi
if grep -v ' root/root ' <<<"$contents" | grep -q .; then fail "files not owned by root: $contents"; fi

dpkg -x "$deb" "$tmp/root"
"$tmp/root/usr/bin/tarnwick-cli" --help | grep -q '^Usage: tarnwick-cli' || fail "unpacked --help"
MANWIDTH=80 man -l "$tmp/root/usr/share/man/man1/tarnwick-cli.1.gz" | grep -q '^EXIT STATUS' ||
  fail "unpacked manual page"

# lintian: no errors (warnings and notes are printed for the reader).
status=0
report=$(lintian --fail-on error --tag-display-limit 0 "$deb" 2>&1) || status=$?
grep -v 'root privileges' <<<"$report" >&2 || true
[ "$status" -eq 0 ] || fail "lintian reports errors"
echo "package $deb: installed, unpacked, run and checked"
