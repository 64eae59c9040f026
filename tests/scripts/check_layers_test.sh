#!/usr/bin/env bash
# scripts/check-layers passes this tree and fails a copy of it with one
# include planted from a layer above, in each form an include can take;
# includes that point down stay allowed.
# usage: check_layers_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
copy=$(mktemp -d /tmp/ssw-layers-test.XXXXXX)
trap 'rm -rf "$copy"' EXIT

"$source_dir/scripts/check-layers" "$source_dir" >/dev/null

failures=0
# planted FILE LINE EXPECTED: the check's status on a copy with LINE added to FILE.
planted() {
  rm -rf "${copy:?}/src"
  cp -r "$source_dir/src" "$copy/src"
  echo "$2" >>"$copy/src/$1"
  local status=0 output
  output=$("$source_dir/scripts/check-layers" "$copy" 2>&1) || status=$?
  if [ "$3" = fails ] && { [ "$status" -eq 0 ] || [[ $output != *"src/$1:"* ]]; }; then
    echo "not refused, or not named: $2 in src/$1 (status $status): $output"
    failures=$((failures + 1))
  elif [ "$3" = passes ] && [ "$status" -ne 0 ]; then
    echo "refused: $2 in src/$1: $output"
    failures=$((failures + 1))
  fi
}
planted session/terminal.cpp '#include "worker/request.h"' fails
planted session/terminal.h '#include <worker/request.h>' fails
planted session/pump.cpp '  #  include "../worker/routes.h"' fails
planted common/utf8.cpp '#include "worker/respond.h"' fails
planted common/utf8.h '#include "session/deadline.h"' fails
planted common/errors.h '#include "../session/handles.h"' fails
planted worker/loop.cpp '#include "session/deadline.h"' passes
planted session/pump.cpp '#include "common/utf8.h"' passes
planted session/pump.cpp '// #include "worker/routes.h" was here' passes
exit $((failures > 0))
