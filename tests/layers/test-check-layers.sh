#!/usr/bin/env bash
# check-layers.sh on small trees: a sound one passes, and each wrong arrow,
# alone, fails it and is named.
# Usage: test-check-layers.sh CHECK_SCRIPT
set -uo pipefail
check=${1:?usage: test-check-layers.sh CHECK_SCRIPT}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failed=0

sound_tree() {
  rm -rf "$tmp/t" && mkdir -p "$tmp/t/src/job" "$tmp/t/src/ui" "$tmp/t/src/run" "$tmp/t/src/app" "$tmp/t/tools/suite"
  printf '#pragma once\n' >"$tmp/t/src/job/AppError.h"
  printf '#include "job/AppError.h"\n' >"$tmp/t/src/ui/diZevu.h"
  printf '#include "job/AppError.h"\n#include "ToolMarkers.h"\n' >"$tmp/t/src/run/ToolRunner.cpp"
  printf '#include "ui/diZevu.h"\n' >"$tmp/t/src/run/RunWindow.cpp"
  printf '#include "run/ToolRunner.h"\n#include "ui/diZevu.h"\n' >"$tmp/t/src/app/main.cpp"
  printf '#pragma once\n' >"$tmp/t/src/job/Profiles.h"
  printf '#include "suite.h"\n#include "run/ToolMarkers.h"\n#include "job/Profiles.h"\n' >"$tmp/t/tools/suite/suite.cpp"
  mkdir -p "$tmp/t/tools/rasters" "$tmp/t/tools/layers" "$tmp/t/tools/shapes" "$tmp/t/tools/encoder"
  printf '#pragma once\n' >"$tmp/t/tools/suite/suite.h"
  printf '#pragma once\n#include "suite.h"\n' >"$tmp/t/tools/rasters/plane.h"
  printf '#pragma once\n#include "plane.h"\n' >"$tmp/t/tools/layers/pixels.h"
  printf '#pragma once\n#include "plane.h"\n' >"$tmp/t/tools/shapes/jb2.h"
  printf '#pragma once\n' >"$tmp/t/tools/encoder/encoder.h"
  printf '#include "encoder.h"\n#include "pixels.h"\n#include "jb2.h"\n' >"$tmp/t/tools/encoder/encoder.cpp"
}

# file | line added | what the check must say
cases=(
  'src/job/Paths.h|#include "ui/diZevu.h"|ui is above job'
  'src/run/ToolRunner.cpp|#include "ui/diZevu.h"|a core uses the window'
  'src/run/PageProgress.cpp|#include "selection/SelectionHandlers.cpp"|a core uses a handler'
  'src/run/ToolRunner.cpp|#include "run/RunWindow.cpp"|a core uses a handler'
  'src/run/RunWindow.cpp|#include "selection/SelectionHandlers.cpp"|another area'"'"'s handler'
  'src/run/RunWindow.cpp|#include "app/AppIcon.h"|app is above window'
  'src/run/PageProgress.cpp|void TdiZevu::ShkalaPict(const QStringList &lines)|a handler of the window in a core file'
  'tools/encoder/encoder.cpp|#include "ui/diZevu.h"|the tools take only run/ToolMarkers.h and job/Profiles.h'
  'tools/encoder/encoder.cpp|#include "job/Paths.h"|the tools take only run/ToolMarkers.h and job/Profiles.h'
  'tools/encoder/encoder.cpp|#include "../../src/run/ToolRunner.h"|the tools take only run/ToolMarkers.h and job/Profiles.h'
  'tools/rasters/plane.h|#include "pixels.h"|tools/layers is not below tools/rasters'
  'tools/layers/pixels.h|#include "jb2.h"|tools/shapes is not below tools/layers'
  'tools/suite/suite.h|#include "encoder.h"|tools/encoder is not below tools/suite'
)

sound_tree
if out=$(bash "$check" "$tmp/t" 2>&1); then
  echo "ok: a sound tree passes"
else
  echo "FAIL: a sound tree was refused: $out"; failed=1
fi
for c in "${cases[@]}"; do
  IFS='|' read -r file line says <<<"$c"
  sound_tree
  mkdir -p "$(dirname "$tmp/t/$file")" && printf '%s\n' "$line" >>"$tmp/t/$file"
  if out=$(bash "$check" "$tmp/t" 2>&1); then
    echo "FAIL: $file with $line passed"; failed=1
  elif [[ $out != *"$file:"*"$says"* ]]; then
    echo "FAIL: $file with $line: expected \"$says\", got: $out"; failed=1
  else
    echo "ok: $file with $line: $says"
  fi
done
exit $failed
