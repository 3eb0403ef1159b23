#!/usr/bin/env bash
# Every #include in src/ points down: job at the bottom; ui (the controls, the
# window's declaration, the dialogs seam) on it; commands, selection and run
# above, each a pure core and the window's handlers of its area; app on top.
# A core may use job and another area's core, never ui or a handler file.
# The stand-in tools under tools/ take from src/ only run/ToolMarkers.h, the
# markers both sides of the pipe share, and job/Profiles.h, the profile table.
# Prints each include that points the wrong way; fails if there is one.
# Usage: check-layers.sh PROJECT_DIR
set -uo pipefail
cd "${1:?usage: check-layers.sh PROJECT_DIR}" || exit 2
includes() { grep -rnE --include='*.h' --include='*.cpp' '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$1"; }
bad=0

includes src | awk '
  function area(path) { sub(/^src\//, "", path); return path ~ /\// ? substr(path, 1, index(path, "/") - 1) : "" }
  function handler(path) { return path ~ /(Bindings|Handlers|Window)\.cpp$/ }
  # A handler file in an area folder is the window'"'"'s, not the area'"'"'s core.
  function layer(path) { a = area(path); return (a in core) && handler(path) ? "window" : a }
  BEGIN {
    rank["job"] = 0; rank["ui"] = 1; rank["commands"] = 2; rank["selection"] = 2; rank["run"] = 2
    rank["window"] = 3; rank["app"] = 4
    core["commands"] = 1; core["selection"] = 1; core["run"] = 1
  }
  {
    split($0, at, ":"); file = at[1]; line = at[2]
    match($0, /"[^"]+"/); inc = substr($0, RSTART + 1, RLENGTH - 2)
    from = layer(file)
    to = inc ~ /^ui_[^\/]*\.h$/ ? "ui" : (inc ~ /\// ? layer("src/" inc) : from)
    if (!(from in rank) || !(to in rank)) { why = "outside the known layers" }
    else if (to == "window" && (from in core)) { why = "a core uses a handler" }
    else if (rank[to] > rank[from]) { why = to " is above " from }
    else if (to == "window" && area(file) != area("src/" inc)) { why = "another area'"'"'s handler" }
    else if ((from in core) && to == "ui") { why = "a core uses the window" }
    else next
    printf "%s:%s: includes \"%s\": %s\n", file, line, inc, why; bad = 1
  }
  END { exit bad }' || bad=1

# The window'"'"'s methods are defined in its handler files; one in a core file
# would take the core into the window'"'"'s library.
for folder in src/commands src/selection src/run; do
  [[ -d $folder ]] || continue
  grep -rnE --include='*.cpp' --include='*.h' '^[^[:space:]/].*\bTdiZevu::[A-Za-z_]+[[:space:]]*\(' "$folder" |
    grep -vE '^[^:]*(Bindings|Handlers|Window)\.cpp:' |
    sed -E 's/^([^:]*:[0-9]+):.*/\1: a handler of the window in a core file/' | grep . && bad=1
done

# The tools name their own headers bare; a path is a reach into the program.
includes tools | awk '
  {
    split($0, at, ":"); match($0, /"[^"]+"/); inc = substr($0, RSTART + 1, RLENGTH - 2)
    if (inc !~ /\// || inc == "run/ToolMarkers.h" || inc == "job/Profiles.h") next
    printf "%s:%s: includes \"%s\": the tools take only run/ToolMarkers.h and job/Profiles.h from the program\n", at[1], at[2], inc; bad = 1
  }
  END { exit bad }' || bad=1

# Among the tools' folders too the arrows point down: suite at the bottom;
# rasters and textlayer on it; layers and shapes on rasters; colour on layers;
# the decoder and the encoder on those; app on top. Headers are named bare, so a header's folder is
# where tools/ holds it.
if [[ -d tools ]]; then
  { find tools -name '*.h' -printf 'header %p\n'; includes tools; } | awk '
    BEGIN {
      rank["suite"] = 0; rank["rasters"] = 1; rank["textlayer"] = 1; rank["layers"] = 2; rank["shapes"] = 2
      rank["colour"] = 3; rank["decoder"] = 4; rank["encoder"] = 4; rank["app"] = 5; rank["fixtures"] = 0
    }
    function folder(path) { split(path, part, "/"); return part[2] }
    $1 == "header" { n = split($2, part, "/"); home[part[n]] = folder($2); next }
    {
      split($0, at, ":"); match($0, /"[^"]+"/); inc = substr($0, RSTART + 1, RLENGTH - 2)
      if (inc ~ /\// || !(inc in home)) next
      from = folder(at[1]); to = home[inc]
      if (from == to) next
      if (!(from in rank) || !(to in rank)) why = "tools/" from " or tools/" to " is outside the known folders"
      else if (rank[to] >= rank[from]) why = "tools/" to " is not below tools/" from
      else next
      printf "%s:%s: includes \"%s\": %s\n", at[1], at[2], inc, why; bad = 1
    }
    END { exit bad }' || bad=1
fi

exit $bad
