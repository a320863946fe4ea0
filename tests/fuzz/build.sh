#!/usr/bin/env bash
# Builds the libFuzzer harnesses with clang++ (outside the CMake project).
#   bash tests/fuzz/build.sh [out-folder]        (default: build-fuzz/ at the top of the tree)
# Each src/ file is compiled once with ASan + UBSan and the fuzzer's coverage; each harness links
# the objects it needs. Run e.g.:
#   build-fuzz/fuzz_macro_file -max_total_time=180 tests/fuzz/corpus/macro_file
# The commands harness also needs VORN_MACRO_NO_INPUT=1 (it sets it itself) and the LSan
# suppressions in tests/lsan.supp:
#   LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp build-fuzz/fuzz_commands tests/fuzz/corpus/commands
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
out="${1:-$root/build-fuzz}"
mkdir -p "$out/obj"
CXX="${CXX:-clang++}"
flags=(-std=c++20 -g -O1 -fno-omit-frame-pointer -fsanitize=fuzzer-no-link,address,undefined
       -fno-sanitize-recover=undefined -I"$root/src" -Wall -Wextra)
pc_flags=$(pkg-config --cflags x11 xi xtst xrandr xres xext xkbcommon atspi-2 gio-2.0 glib-2.0)
pc_libs=$(pkg-config --libs x11 xi xtst xrandr xres xext xkbcommon atspi-2 gio-2.0 glib-2.0)

# Compiles (4 at a time) every .cpp of the given src/ folders that is older than its object or
# than any header; sets objs to the object paths.
compile() {
  local dir f o
  local todo=()
  objs=()
  for dir in "$@"; do
    for f in "$root/src/$dir"/*.cpp; do
      [ -e "$f" ] || continue
      o="$out/obj/$(echo "$dir" | tr / _)_$(basename "$f" .cpp).o"
      objs+=("$o")
      if [ ! -e "$o" ] || [ "$f" -nt "$o" ] || [ -n "$(find "$root/src" -name '*.h' -newer "$o" -print -quit)" ]; then
        todo+=("$f" "$o")
      fi
    done
  done
  local i fail=0
  for ((i = 0; i < ${#todo[@]}; i += 2)); do
    while [ "$(jobs -rp | wc -l)" -ge 4 ]; do wait -n || fail=1; done
    echo "compile ${todo[i]}" >&2
    rm -f "${todo[i+1]}"
    # shellcheck disable=SC2086
    "$CXX" "${flags[@]}" $pc_flags -c "${todo[i]}" -o "${todo[i+1]}" &
  done
  while [ -n "$(jobs -rp)" ]; do wait -n || fail=1; done
  wait || true
  [ "$fail" -eq 0 ] || { echo "compile failed" >&2; exit 1; }
}

harness() {  # name, then src/ folders
  local name="$1"; shift
  compile "$@"
  echo "link $name" >&2
  # shellcheck disable=SC2086
  "$CXX" "${flags[@]}" -fsanitize=fuzzer $pc_flags "$root/tests/fuzz/$name.cpp" "${objs[@]}" \
    -o "$out/$name" -lsqlite3 $pc_libs -lpthread
}

harness fuzz_json_strict common vocab store/model
harness fuzz_macro_file common vocab store/model
harness fuzz_steps common vocab store/model
harness fuzz_winmon common vocab store/model
harness fuzz_settings common vocab store/model store settings
harness fuzz_commands common vocab store/model store settings settings/i18n platform/fit platform platform/sim \
  platform/x11 engine engine/record engine/win engine/play engine/guard engine/hotkey commands/macro \
  commands/app startup
