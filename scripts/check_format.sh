#!/usr/bin/env bash
# Fails naming every C++ file of the tree that its .clang-format would change.
# Usage: bash scripts/check_format.sh [source dir]   (default: the tree holding this script)
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"
FORMAT=${CLANG_FORMAT:-clang-format-14}
if ! command -v "$FORMAT" >/dev/null; then
  echo "check_format: $FORMAT is not installed (bash scripts/setup.sh installs it)" >&2
  exit 2
fi
# The version matters: another clang-format formats the same file otherwise.
files() {
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -z '*.h' '*.cpp'
  else
    find . \( -path './build*' -o -path './.git' \) -prune -o \( -name '*.h' -o -name '*.cpp' \) -print0
  fi
}
bad=$(files | xargs -0 -P4 -n100 "$FORMAT" --dry-run 2>&1 \
  | sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: warning: code should be clang-formatted.*/\1/p' | sort -u)
if [ -n "$bad" ]; then
  echo "check_format: not formatted with $FORMAT (run $FORMAT -i on them):"
  echo "$bad" | sed 's/^/  /'
  exit 1
fi
echo "check_format: every C++ file is formatted"
