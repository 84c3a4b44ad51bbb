#!/usr/bin/env bash
# Fails when a tracked or new C/C++ file differs from the repository's .clang-format style.
# "bash scripts/check_format.sh --fix" formats them in place instead.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files --cached --others --exclude-standard -- '*.c' '*.cpp' '*.h' '*.hpp' | grep -v '/corpus/' || true)
if [[ ${1:-} == --fix ]]; then
  clang-format -i "${files[@]}"
  exit 0
fi
if ! clang-format --dry-run --Werror "${files[@]}" 2>/tmp/pl_format.$$; then
  grep -m 20 'error:' /tmp/pl_format.$$ || true
  rm -f /tmp/pl_format.$$
  echo "unformatted C/C++ files: run bash scripts/check_format.sh --fix" >&2
  exit 1
fi
rm -f /tmp/pl_format.$$
echo "format: ${#files[@]} files follow .clang-format"
