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
  BEGIN { rank["job"] = 0; rank["ui"] = 1; rank["commands"] = 2; rank["selection"] = 2; rank["run"] = 2; rank["app"] = 3 }
  {
    split($0, at, ":"); file = at[1]; line = at[2]
    match($0, /"[^"]+"/); inc = substr($0, RSTART + 1, RLENGTH - 2)
    from = area(file)
    to = inc ~ /^ui_[^\/]*\.h$/ ? "ui" : (inc ~ /\// ? area("src/" inc) : from)
    if (!(from in rank) || !(to in rank)) { why = "outside the known layers" }
    else if (rank[to] > rank[from]) { why = to " is above " from }
    else if (to != from && rank[to] == rank[from] && handler(inc)) { why = "another area'"'"'s handler" }
    else if (rank[from] == 2 && !handler(file) && to == "ui") { why = "a core uses the window" }
    else next
    printf "%s:%s: includes \"%s\": %s\n", file, line, inc, why; bad = 1
  }
  END { exit bad }' || bad=1

# The tools name their own headers bare; a path is a reach into the program.
includes tools | awk '
  {
    split($0, at, ":"); match($0, /"[^"]+"/); inc = substr($0, RSTART + 1, RLENGTH - 2)
    if (inc !~ /\// || inc == "run/ToolMarkers.h" || inc == "job/Profiles.h") next
    printf "%s:%s: includes \"%s\": the tools take only run/ToolMarkers.h and job/Profiles.h from the program\n", at[1], at[2], inc; bad = 1
  }
  END { exit bad }' || bad=1

exit $bad
