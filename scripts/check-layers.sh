#!/usr/bin/env bash
# Fails when a file under src/ includes a header of a layer above its own, or
# of a sibling layer. The layers, from the ground up; folders on one line
# stand side by side and may not include each other:
#
#   base                      errors, civil time
#   logging
#   storage mail http         database, mail delivery, HTTP machinery
#   view context              page rendering; what a handler is given
#   auth                      sign-in and sessions
#   pages                     member pages
#   admin                     administration
#   app                       start-up, flags, settings, route table
#
# src/main.cpp stands above them all.
set -euo pipefail

src=${1:-"$(dirname "$0")/../src"}

declare -A rank=(
  [base]=0 [logging]=1 [storage]=2 [mail]=2 [http]=2
  [view]=3 [context]=3 [auth]=4 [pages]=5 [admin]=6 [app]=7
)

status=0
while IFS= read -r -d '' file; do
  rel=${file#"$src"/}
  [[ $rel == */* ]] || continue  # main.cpp may include every layer
  from=${rel%%/*}
  if [[ -z ${rank[$from]+x} ]]; then
    echo "$rel: the folder '$from' is not a known layer" >&2
    status=1
    continue
  fi
  while IFS= read -r line; do
    to=${line#*\"}
    to=${to%%/*}
    [[ $to == "$from" ]] && continue
    if [[ -z ${rank[$to]+x} ]]; then
      echo "$rel: includes from unknown layer '$to'" >&2
      status=1
    elif (( rank[$to] >= rank[$from] )); then
      echo "$rel: '$from' may not include '$to' (${line})" >&2
      status=1
    fi
  done < <(grep -E '^#include "[a-z_]+/' "$file" || true)
done < <(find "$src" \( -name '*.h' -o -name '*.cpp' \) -print0 | sort -z)

exit "$status"
