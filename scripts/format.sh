#!/usr/bin/env bash
# Formats the C++ sources by .clang-format, or with --check only tells which files differ from it
# (and fails then). The style is held to clang-format 14, the one scripts/setup.sh installs:
# other versions break some lines otherwise.
#
#   bash scripts/format.sh [--check]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
cd "$here"

check=0
case "${1:-}" in
  --check) check=1 ;;
  '') ;;
  *) echo "format.sh: unknown argument '$1' (usage: scripts/format.sh [--check])" >&2; exit 2 ;;
esac

tool=""
for t in clang-format-14 clang-format; do
  if command -v "$t" >/dev/null 2>&1; then tool="$t"; break; fi
done
[ -n "$tool" ] || { echo "format.sh: clang-format is missing (bash scripts/setup.sh installs it)" >&2; exit 2; }
version="$("$tool" --version)"
case "$version" in
  *" version 14."*) ;;
  *) echo "format.sh: $tool is not version 14 ($version)" >&2; exit 2 ;;
esac

# The project's own C++ files: those git knows, else those below the source folders.
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files -- '*.cpp' '*.h')
else
  mapfile -t files < <(find src tools tests bench -name '*.cpp' -o -name '*.h' | sort)
fi

if [ "$check" -eq 0 ]; then
  printf '%s\0' "${files[@]}" | xargs -0 -n 50 "$tool" -i
  exit 0
fi
bad=()
for f in "${files[@]}"; do
  if ! "$tool" --dry-run --Werror "$f" >/dev/null 2>&1; then bad+=("$f"); fi
done
if [ ${#bad[@]} -gt 0 ]; then
  echo "format.sh: these files are not formatted as .clang-format says (bash scripts/format.sh fixes them):" >&2
  printf '  %s\n' "${bad[@]}" >&2
  exit 1
fi
echo "format.sh: ${#files[@]} files formatted as .clang-format says"
