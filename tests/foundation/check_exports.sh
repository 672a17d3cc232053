#!/usr/bin/env bash
# Compares the dynamic symbols a library defines with a list of names.
set -euo pipefail
lib="$1"; list="$2"
actual=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TDBRVWiu]$/ {print $3}' | sed 's/@.*//' | sort -u)
expected=$(grep -E '^[A-Za-z_][A-Za-z0-9_]*$' "$list" | sort -u)
if [ "$actual" != "$expected" ]; then
  echo "exported names differ from $list:"
  diff <(echo "$expected") <(echo "$actual") || true
  exit 1
fi
if nm -D --defined-only "$lib" | awk '{print $3}' | grep -q '^_Z'; then
  echo "C++ symbols leak out of $lib"; exit 1
fi
echo "$(echo "$expected" | wc -l) exported names match"
