#!/usr/bin/env bash
# scripts/check-layers on a small tree (layers_fixture: base < values < service, and extra):
# the tree as it is passes and prints its order; each case adds one include line to one
# file and the check must fail naming the files.
#
#   check_layers_test.sh <check-layers script>
set -uo pipefail
script="${1:?usage: check_layers_test.sh <check-layers>}"
fixture="$(cd "$(dirname "$0")/layers_fixture" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0

# run <name> <file> <line to append> <expected exit> <expected text...>
run() {
  local name="$1" file="$2" line="$3" expected="$4"
  shift 4
  rm -rf "$work/tree" && cp -r "$fixture" "$work/tree"
  if [ -n "$file" ]; then mkdir -p "$(dirname "$work/tree/$file")" && printf '%s\n' "$line" >>"$work/tree/$file"; fi
  local output status
  output="$("$script" "$work/tree" 2>&1)"
  status=$?
  if [ "$status" -ne "$expected" ]; then
    echo "FAIL $name: exit $status, expected $expected"; echo "$output"; failures=$((failures + 1)); return
  fi
  local text
  for text in "$@"; do
    if ! grep -qF -- "$text" <<<"$output"; then
      echo "FAIL $name: output lacks \"$text\""; echo "$output"; failures=$((failures + 1)); return
    fi
  done
  echo "ok   $name"
}

run "the tree as it is passes and prints its order" "" "" 0 \
  "   1 base" "   2 values" "   3 service" "   4 extra"
run "one include closes a cycle through a chain" src/kit/base/clock.h '#include "kit/service/runner.h"' 1 \
  "kit areas base, service, values include each other" \
  "src/kit/base/clock.h includes kit/service/runner.h" \
  "src/kit/service/runner.h includes kit/values/point.h" \
  "src/kit/values/point.h includes kit/base/clock.h"
run "two areas include each other" src/kit/values/point.cpp '#include "kit/service/runner.h"' 1 \
  "kit areas service, values include each other" "src/kit/values/point.cpp includes kit/service/runner.h"
run "an include of an area listed above" src/kit/values/point.h '#include "kit/extra/note.h"' 1 \
  "kit area values includes extra, which docs/ARCHITECTURE.md lists above it" \
  "src/kit/values/point.h includes kit/extra/note.h"
run "a library linked from below" src/kit/values/CMakeLists.txt 'target_link_libraries(kestrova_kit_values PUBLIC kestrova_kit_service)' 1 \
  "src/kit/values/CMakeLists.txt links kestrova_kit_service, which is not listed below values"
run "an area missing from the list" src/kit/loose/thing.h '#pragma once' 1 \
  'kit area "loose" is not in the "## Layers" list'

# Headers the kit and the platform layer must not include.
while read -r file header; do
  run "$file may not include $header" "$file" "#include $header" 1 "$file includes $header"
done <<'EOF'
src/kit/values/point.h <QString>
src/kit/values/point.cpp <QtCore/qobject.h>
src/kit/base/clock.h <X11/Xlib.h>
src/kit/service/runner.h <xcb/xcb.h>
src/kit/extra/note.h <pulse/context.h>
src/kit/values/point.cpp <systemd/sd-journal.h>
src/platform/x11/tap.cpp <QWidget>
EOF

[ "$failures" -eq 0 ] || { echo "$failures case(s) failed"; exit 1; }
