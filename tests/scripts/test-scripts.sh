#!/usr/bin/env bash
# What the project's scripts tell a newcomer when something is missing, and
# how the sample pages come into place.
# Usage: test-scripts.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
src=$1
build=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "PASS: $*"; }
lines() { if [ -s "$1" ]; then wc -l <"$1"; else echo 0; fi; }

# --- scripts/run, in a copy of the tree whose other scripts and programs only leave a mark
tree=$tmp/tree
mkdir -p "$tree/scripts" "$tree/build/scripts"
cp "$src/scripts/run" "$tree/scripts/run"
for s in scripts/install-deps scripts/build build/scripts/make-samples; do
  printf '#!/bin/sh\necho "$0${*:+ $*}" >>"%s/ran"\n' "$tree" >"$tree/$s"
done
printf '#!/bin/sh\necho "dizevu $*" >>"%s/ran"\n' "$tree" >"$tree/build/dizevu"
chmod +x "$tree/scripts/"* "$tree/build/dizevu" "$tree/build/scripts/make-samples"

run() { # run [VAR=value...] -- ARGS...: scripts/run with no display but what is given
  local env=(-u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM)
  while [ "$1" != -- ]; do env+=("$1"); shift; done
  shift
  rm -f "$tree/ran"
  env "${env[@]}" "$tree/scripts/run" "$@" >"$tmp/out" 2>"$tmp/err"
}

run -- a.tif
code=$?
if [ $code -ne 0 ] && [ "$(lines "$tmp/err")" -eq 1 ] && grep -q 'No display' "$tmp/err" \
   && grep -q 'xvfb-run -a ./scripts/run' "$tmp/err" && grep -q 'desktop session' "$tmp/err" \
   && [ ! -e "$tree/ran" ] && [ ! -s "$tmp/out" ]; then
  pass "run without a display stops at once with one sentence"
else
  fail "run without a display: exit $code, stderr: $(cat "$tmp/err"), ran: $(cat "$tree/ran" 2>/dev/null)"
fi

for case in "DISPLAY=:7 -- a.tif" "WAYLAND_DISPLAY=wayland-0 -- a.tif" "QT_QPA_PLATFORM=offscreen -- a.tif" \
            "-- -platform offscreen a.tif"; do
  read -ra words <<<"$case"
  run "${words[@]}"
  code=$?
  # The program and its suite only: tests and benchmarks are built by scripts/test and scripts/bench.
  if [ $code -eq 0 ] && [ ! -s "$tmp/err" ] && [ "$(tail -n 1 "$tree/ran")" = "dizevu ${case#*-- }" ] \
     && [ "$(lines "$tree/ran")" -eq 4 ] && grep -qxF "./scripts/build -- program make-samples" "$tree/ran"; then
    pass "run with $case builds the program and its suite, and starts the program"
  else
    fail "run with $case: exit $code, stderr: $(cat "$tmp/err"), ran: $(cat "$tree/ran" 2>/dev/null)"
  fi
done

printf '#!/bin/sh\necho "make-samples: cannot write here" >&2\nexit 1\n' >"$tree/build/scripts/make-samples"
run DISPLAY=:7 -- a.tif
code=$?
if [ $code -eq 0 ] && grep -q 'make-samples: cannot write here' "$tmp/err" && grep -q 'Could not make samples/' "$tmp/err" \
   && [ "$(tail -n 1 "$tree/ran")" = "dizevu a.tif" ]; then
  pass "a failure to make the samples is shown and the program still starts"
else
  fail "failing samples: exit $code, stderr: $(cat "$tmp/err"), ran: $(cat "$tree/ran" 2>/dev/null)"
fi

# --- scripts/install-deps with a fake PATH: nothing installed, a user who is not root
bin=$tmp/bin
mkdir -p "$bin"
for tool in bash env grep; do ln -s "$(command -v $tool)" "$bin/$tool"; done
printf '#!/bin/sh\necho "${FAKE_UID:-1000}"\n' >"$bin/id"
printf '#!/bin/sh\nexit 1\n' >"$bin/dpkg-query"
printf '#!/bin/sh\necho "apt-get $*" >>"%s/installed"\n' "$tmp" >"$bin/apt-get"
chmod +x "$bin/id" "$bin/dpkg-query" "$bin/apt-get"
packages=$(sed -n '/^packages=(/,/^)/p' "$src/scripts/install-deps" | sed '1d;$d' | tr -s ' \n' ' ' | sed 's/^ //;s/ $//')

rm -f "$tmp/installed"
PATH=$bin "$bin/bash" "$src/scripts/install-deps" >"$tmp/out" 2>"$tmp/err"
code=$?
if [ $code -ne 0 ] && [ "$(lines "$tmp/err")" -eq 1 ] && [ ! -e "$tmp/installed" ] && [ ! -s "$tmp/out" ] \
   && grep -qF "apt-get install --no-install-recommends $packages" "$tmp/err" \
   && grep -q 'as root' "$tmp/err" && grep -q 'qt6-translations-l10n' "$tmp/err"; then
  pass "install-deps as a user without sudo names the packages and the root command"
else
  fail "install-deps without sudo: exit $code, stdout: $(cat "$tmp/out"), stderr: $(cat "$tmp/err")"
fi

printf '#!/bin/sh\necho "sudo $*" >>"%s/installed"\n' "$tmp" >"$bin/sudo"
chmod +x "$bin/sudo"
rm -f "$tmp/installed"
PATH=$bin "$bin/bash" "$src/scripts/install-deps" >"$tmp/out" 2>"$tmp/err"
code=$?
if [ $code -eq 0 ] && grep -qF "sudo apt-get install -y -q --no-install-recommends $packages" "$tmp/installed"; then
  pass "install-deps as a user with sudo installs through sudo"
else
  fail "install-deps with sudo: exit $code, installed: $(cat "$tmp/installed" 2>/dev/null), stderr: $(cat "$tmp/err")"
fi

rm -f "$tmp/installed" "$bin/sudo"
FAKE_UID=0 PATH=$bin "$bin/bash" "$src/scripts/install-deps" >"$tmp/out" 2>"$tmp/err"
code=$?
if [ $code -eq 0 ] && grep -qF "apt-get install -y -q --no-install-recommends $packages" "$tmp/installed"; then
  pass "install-deps as root installs directly"
else
  fail "install-deps as root: exit $code, installed: $(cat "$tmp/installed" 2>/dev/null), stderr: $(cat "$tmp/err")"
fi

# --- make-samples: all three pages or none, an incomplete folder made again
make_samples=$build/scripts/make-samples
export XDG_RUNTIME_DIR=$tmp/runtime   # else Qt warns about it on stderr
mkdir -m 700 "$XDG_RUNTIME_DIR"
pages="page1-text.tif page2-grey.tif page3-colour.tif"
work=$tmp/work
mkdir -p "$work"
(cd "$work" && QT_QPA_PLATFORM=offscreen "$make_samples" samples) >"$tmp/out" 2>"$tmp/err"
code=$?
made=$(cd "$work/samples" 2>/dev/null && ls | tr '\n' ' ')
if [ $code -eq 0 ] && [ "$made" = "$pages " ] && grep -q '^Made samples/' "$tmp/out" && [ ! -s "$tmp/err" ] \
   && [ "$(ls -A "$work")" = samples ]; then
  pass "make-samples makes the three pages and leaves no part folder"
else
  fail "make-samples: exit $code, made: $made, in work: $(ls -A "$work"), stderr: $(cat "$tmp/err")"
fi

whole=$(stat -c %s "$work/samples/page2-grey.tif")
truncate -s $((whole / 2)) "$work/samples/page2-grey.tif"
rm "$work/samples/page3-colour.tif"
echo mine >"$work/samples/notes.txt"
(cd "$work" && QT_QPA_PLATFORM=offscreen "$make_samples" samples) >"$tmp/out" 2>"$tmp/err"
code=$?
if [ $code -eq 0 ] && [ "$(stat -c %s "$work/samples/page2-grey.tif")" -gt $((whole / 2)) ] \
   && [ -s "$work/samples/page3-colour.tif" ] && [ "$(cat "$work/samples/notes.txt")" = mine ] \
   && grep -q '^Made samples/' "$tmp/out" && [ ! -s "$tmp/err" ] && [ "$(ls -A "$work")" = samples ]; then
  pass "an incomplete samples/ is made again, other files kept"
else
  fail "incomplete samples: exit $code, stdout: $(cat "$tmp/out"), stderr: $(cat "$tmp/err"), $(ls -l "$work/samples")"
fi

touch -d '2001-01-01' "$work/samples/page1-text.tif"
before=$(stat -c %Y "$work/samples/page1-text.tif")
(cd "$work" && QT_QPA_PLATFORM=offscreen "$make_samples" samples) >"$tmp/out" 2>"$tmp/err"
code=$?
if [ $code -eq 0 ] && [ ! -s "$tmp/out" ] && [ ! -s "$tmp/err" ] \
   && [ "$(stat -c %Y "$work/samples/page1-text.tif")" = "$before" ]; then
  pass "complete samples are left alone"
else
  fail "complete samples: exit $code, stdout: $(cat "$tmp/out"), stderr: $(cat "$tmp/err")"
fi

echo plain >"$work/file"
(cd "$work" && QT_QPA_PLATFORM=offscreen "$make_samples" file/samples) >"$tmp/out" 2>"$tmp/err"
code=$?
if [ $code -ne 0 ] && grep -q "make-samples: cannot make a folder beside $work/file/samples" "$tmp/err" \
   && [ "$(cat "$work/file")" = plain ]; then
  pass "make-samples reports a place it cannot write"
else
  fail "unwritable samples: exit $code, stderr: $(cat "$tmp/err")"
fi

[ $failures -eq 0 ] && echo "All passed" || echo "$failures failed"
[ $failures -eq 0 ]
