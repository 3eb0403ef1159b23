#!/usr/bin/env bash
# The Debian package as a user gets it: made by scripts/package, installed with
# apt-get into this machine, the installed encoder and decoder convert pages
# there and back, the installed program starts offscreen and takes files, and
# removing the package leaves nothing of it behind.
# Usage: test-package.sh SOURCE_DIR BUILD_DIR
# It needs root (or sudo without a password) and puts the machine back as it
# found it: it refuses to run over a dizevu package installed already, and
# removes again whatever the installation brought in.
set -uo pipefail
src=$1
build=$2
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "PASS: $*"; }

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  if ! sudo -n true 2>/dev/null; then
    echo "FAIL: the package test installs the package into this machine: run it as root or with sudo that asks no password"
    exit 1
  fi
  sudo=(sudo -n)
fi
# One run at a time on a machine: two would install and purge the same
# package under each other's feet (two build trees, say, tested at once).
exec 9>/run/lock/dizevu-package-test.lock
if ! flock -w 3600 9; then
  echo "FAIL: another package test has held /run/lock/dizevu-package-test.lock for an hour"
  exit 1
fi
installed_state() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null; }
if [ -n "$(installed_state dizevu)" ] && [ "$(installed_state dizevu)" != "unknown ok not-installed" ]; then
  echo "FAIL: a dizevu package is on this machine already ($(installed_state dizevu), version $(dpkg-query -W -f='${Version}' dizevu)); the test would replace it: remove it first with apt-get purge dizevu"
  exit 1
fi

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || { echo "FAIL: no project version in $build/CMakeCache.txt"; exit 1; }

tmp=$(mktemp -d)
# apt reads the package as its own unprivileged user.
chmod 755 "$tmp"
packages_before=$tmp/packages-before
installed_packages() {
  dpkg-query -W -f='${db:Status-Abbrev} ${Package}:${Architecture}\n' | awk '$1 ~ /^.i/ {print $2}' | sort
}
installed=false
restore() {
  if $installed; then
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 purge -y -q dizevu >"$tmp/purge.log" 2>&1
    # What the installation brought in goes too, and nothing else.
    installed_packages >"$tmp/packages-now"
    mapfile -t brought < <(comm -13 "$packages_before" "$tmp/packages-now")
    if [ ${#brought[@]} -gt 0 ]; then
      "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 purge -y -q "${brought[@]}" >>"$tmp/purge.log" 2>&1
    fi
    installed=false
  fi
}
# The package's build folder keeps one place under the build tree, so that a
# compiler cache finds the objects of the last run.
package_build=$build/package-test-build
trap 'restore; rm -rf "$tmp" "$package_build"' EXIT

# --- the package
if "$src/scripts/package" "$tmp/out" "$package_build" >"$tmp/package.log" 2>&1; then
  pass "scripts/package made a package"
else
  cat "$tmp/package.log"
  echo "FAIL: scripts/package failed (above)"
  exit 1
fi
deb=$tmp/out/dizevu_${version}_amd64.deb
if [ -f "$deb" ] && [ "$(ls "$tmp/out")" = "$(basename "$deb")" ]; then
  pass "the package is $(basename "$deb"), named by the project's version"
else
  echo "FAIL: expected $(basename "$deb"), made: $(ls "$tmp/out")"
  exit 1
fi
chmod 644 "$deb"
depends=$(dpkg-deb -f "$deb" Depends)
missing=()
for p in djvulibre-bin tesseract-ocr-rus tesseract-ocr-eng libtesseract5 qt6-translations-l10n xdg-utils libqt6widgets6 libdjvulibre21; do
  [[ ", $depends," == *", $p"[\ ,]* ]] || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ] && [ -z "$(dpkg-deb -f "$deb" Depends | grep -o 'djview4')" ] \
   && [[ "$(dpkg-deb -f "$deb" Recommends)" == *djview4* ]]; then
  pass "it depends on the libraries and the tools it runs, and recommends a viewer"
else
  fail "Depends lacks ${missing[*]}: $depends; Recommends: $(dpkg-deb -f "$deb" Recommends)"
fi
if grep -q '^E: ' "$tmp/package.log"; then
  fail "lintian errors: $(grep '^E: ' "$tmp/package.log")"
else
  pass "lintian reports no error"
fi

# The package's paths, and which of its folders were here before it.
dpkg-deb -c "$deb" | awk '{print substr($0, index($0, "./") + 1)}' | sed 's/ -> .*//; s#/$##' | grep -v '^$' >"$tmp/paths"
: >"$tmp/folders-before"
while read -r path; do
  [ -d "$path" ] && echo "$path" >>"$tmp/folders-before"
done <"$tmp/paths"

# --- installed
# The machine's packages once scripts/package has installed its own tools: the
# removal must come back to exactly these.
installed_packages >"$packages_before"
installed=true
if "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends "$deb" >"$tmp/install.log" 2>&1; then
  pass "apt-get installs it"
else
  cat "$tmp/install.log"
  echo "FAIL: apt-get install failed (above)"
  exit 1
fi

expected=(/usr/bin/dizevu /usr/lib/dizevu/dizevu /usr/lib/dizevu/morvex /usr/lib/dizevu/profiles.ini
  /usr/lib/dizevu/bin/documenttodjvu /usr/lib/dizevu/bin/djvudecode
  /usr/share/applications/dizevu.desktop /usr/share/icons/hicolor/scalable/apps/dizevu.svg
  /usr/share/man/man1/dizevu.1.gz /usr/share/man/man1/documenttodjvu.1.gz /usr/share/man/man1/djvudecode.1.gz
  /usr/share/doc/dizevu/copyright /usr/share/doc/dizevu/changelog.gz)
absent=()
for f in "${expected[@]}"; do [ -e "$f" ] || absent+=("$f"); done
metainfo=$(grep -m1 '^/usr/share/metainfo/.*\.metainfo\.xml$' "$tmp/paths")
if [ ${#absent[@]} -eq 0 ] && [ "$(readlink -f /usr/bin/dizevu)" = /usr/lib/dizevu/dizevu ] && [ -f "$metainfo" ]; then
  pass "the program, its suite, the desktop entry, icon, metainfo, manual pages and licence are in place"
else
  fail "missing after install: ${absent[*]} metainfo: $metainfo; /usr/bin/dizevu -> $(readlink -f /usr/bin/dizevu)"
fi
if appstreamcli validate --no-net "$metainfo" >"$tmp/appstream.log" 2>&1 \
   && grep -q '<summary xml:lang="ru">' "$metainfo" && grep -q '<screenshot' "$metainfo"; then
  pass "the installed metainfo is valid, with a Russian summary and a screenshot"
else
  fail "metainfo: $(cat "$tmp/appstream.log")"
fi

for tool in documenttodjvu djvudecode; do
  said=$(/usr/lib/dizevu/bin/$tool --version 2>&1)
  if [ "$said" = "$tool (Morvex DjVu tool suite) $version" ]; then
    pass "$tool --version says $version"
  else
    fail "$tool --version: $said"
  fi
done
if /usr/lib/dizevu/morvex >"$tmp/morvex.log" 2>&1 && ! grep -q 'not found\|missing' "$tmp/morvex.log"; then
  pass "morvex finds the tools and DjVuLibre's"
else
  fail "morvex: $(cat "$tmp/morvex.log")"
fi
for page in dizevu documenttodjvu djvudecode; do
  rendered=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 "$page" 2>"$tmp/man.err")
  if [ "$(man -w "$page")" = "/usr/share/man/man1/$page.1.gz" ] && [ ! -s "$tmp/man.err" ] \
     && [[ "$rendered" == *EXIT\ STATUS* ]] && [[ "$rendered" == *"$version"* ]]; then
    pass "man $page shows its page, with its exit status and version, without warnings"
  else
    fail "man $page: $(man -w "$page" 2>&1), warnings: $(cat "$tmp/man.err")"
  fi
done

# A text page and a colour page into one document with the shipped My_ profile
# (a text layer in Russian and English), and back into images.
work=$tmp/work
mkdir -p "$work"
(cd "$work" && QT_QPA_PLATFORM=offscreen "$build/scripts/make-samples" samples >/dev/null) || fail "make-samples"
cd "$work/samples"
printf 'page1-text.tif\r\npage3-colour.tif\r\n' >Flist.txt
export XDG_CONFIG_HOME=$tmp/config XDG_RUNTIME_DIR=$tmp/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
/usr/lib/dizevu/bin/documenttodjvu --verbose --profile=my_300 --filelist=Flist.txt book.djvu >"$tmp/enc.out" 2>"$tmp/enc.err"
code=$?
text=$(djvutxt book.djvu 2>&1)
if [ $code -eq 0 ] && [ "$(djvudump book.djvu | grep -c 'FORM:DJVU')" -eq 2 ] \
   && ! grep -q 'Message name' "$tmp/enc.err" && grep -q '^Text layer: [1-9][0-9]* words (rus+eng)' "$tmp/enc.out" \
   && [[ "$text" == *Сканированные* ]] && [[ "$text" == *DjVu* ]]; then
  pass "the installed encoder makes a two-page document with a Russian and English text layer"
else
  fail "encoder: exit $code, stdout: $(cat "$tmp/enc.out"), stderr: $(cat "$tmp/enc.err"), text: ${text:0:200}"
fi
/usr/lib/dizevu/bin/djvudecode --output-format=tif book.djvu pages >"$tmp/dec.out" 2>"$tmp/dec.err"
code=$?
made=$(ls pages 2>/dev/null | tr '\n' ' ')
if [ $code -eq 0 ] && [ "$made" = "book_0001.tif book_0002.tif " ] && [ ! -s "$tmp/dec.err" ] \
   && [ "$(head -c 4 pages/book_0002.tif | od -An -c | tr -d ' ')" = 'II*\0' ]; then
  pass "the installed decoder turns it back into two TIFF pages"
else
  fail "decoder: exit $code, made: $made, stderr: $(cat "$tmp/dec.err")"
fi

# The installed program, offscreen, handed two pages: it takes them as its
# browse does, writing Flist.txt, once its window is up and turning.
rm -f Flist.txt
/usr/bin/dizevu -platform offscreen "$PWD/page1-text.tif" "$PWD/page3-colour.tif" >"$tmp/app.out" 2>"$tmp/app.err" &
app=$!
for _ in $(seq 1 600); do
  [ -f Flist.txt ] && break
  kill -0 $app 2>/dev/null || break
  sleep 0.2
done
if [ "$(cat Flist.txt 2>/dev/null)" = $'page1-text.tif\r\npage3-colour.tif\r' ] && kill -0 $app 2>/dev/null; then
  pass "the installed program starts offscreen and takes the files handed to it"
else
  fail "program: Flist.txt: $(cat -A Flist.txt 2>&1), stderr: $(cat "$tmp/app.err")"
fi
# SIGTERM closes the window as the exit button does.
kill $app 2>/dev/null
wait $app
code=$?
if [ $code -eq 0 ] && [ ! -s "$tmp/app.err" ]; then
  pass "it closes on SIGTERM with status 0, with nothing on standard error (Qt's Russian texts found)"
else
  fail "program ended with $code, stderr: $(cat "$tmp/app.err")"
fi
cd "$tmp"

# --- removed
restore
left=()
while read -r path; do
  if grep -qxF "$path" "$tmp/folders-before"; then continue; fi
  if [ -e "$path" ] || [ -L "$path" ]; then left+=("$path"); fi
done <"$tmp/paths"
installed_packages >"$tmp/packages-after"
if [ ${#left[@]} -eq 0 ] && [ ! -e /usr/lib/dizevu ] && [ -z "$(dpkg-query -W -f='${Status}' dizevu 2>/dev/null | grep -v not-installed)" ] \
   && cmp -s "$packages_before" "$tmp/packages-after"; then
  pass "apt-get purge leaves nothing of it, and the machine's packages as they were"
else
  fail "left after removal: ${left[*]}; dizevu: $(dpkg-query -W -f='${Status}' dizevu 2>&1); packages: $(diff "$packages_before" "$tmp/packages-after")"
fi

[ $failures -eq 0 ] && echo "All passed" || echo "$failures failed"
[ $failures -eq 0 ]
