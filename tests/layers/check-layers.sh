#!/usr/bin/env bash
# The layer table of docs/ARCHITECTURE.md holds: each engine folder includes
# only its own headers and those of the folders above it in the table.
#   check-layers.sh SOURCE_DIR
set -euo pipefail
cd "$1"
order=(core platform storage scan raw ntfsfull fat partition recovery results flows)
status=0
allowed=()
for layer in "${order[@]}"; do
  allowed+=("$layer")
  pattern=$(IFS='|'; echo "${allowed[*]}")
  while IFS= read -r line; do
    echo "$line: $layer/ may include only ${allowed[*]}" >&2
    status=1
  done < <(grep -rnE '^#include "[a-z_]+/' "$layer" | grep -vE "#include \"($pattern)/" || true)
done
# The engine never includes Qt.
if grep -rnE '^#include <Q' "${order[@]}" >&2; then status=1; fi
exit $status
