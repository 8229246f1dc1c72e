#!/usr/bin/env bash
# Bash completion of kestrix-get: options, folders after -d, nothing for
# values of the user's own or after "--", and every option that
# kestrix-get --help lists.
# Usage: package_completion_test.sh COMPLETION_FILE KESTRIX_GET
set -uo pipefail
completion="$1" program="$2"
# shellcheck source=/dev/null
source "$completion"
# Builds that make only some programs (the ThreadSanitizer pass) skip this.
[ -x "$program" ] || { echo "skipped: $program is not built"; exit 77; }
failed=0

# What Tab offers for the words of a command line, the last being the one
# under the cursor, sorted and on one line.
offered() {
  COMP_WORDS=(kestrix-get "$@")
  COMP_CWORD=$#
  COMPREPLY=()
  _kestrix_get
  printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//'
}

expect() {
  local want="$1"
  shift
  local got
  got="$(offered "$@")"
  if [ "$got" != "$want" ]; then
    echo "FAILED: kestrix-get $* <Tab>: offered '$got', want '$want'"
    failed=$((failed + 1))
  fi
}

folder="$(mktemp -d)"
trap 'rm -rf "$folder"' EXIT
mkdir "$folder/runs" "$folder/runs two" "$folder/rest"
touch "$folder/runs.txt"

expect "--probe --proxy" --pr
expect "--no-filter --no-picture-pass --no-probe --no-render" --no-
expect "--quiet" -d /tmp --q
expect "$folder/runs $folder/runs two" -d "$folder/ru"
expect "" --proxy ""
expect "" --proxy = ""  # bash splits --proxy= at the "="
expect "" --timeout ""
expect "" http://a/ -- --pr
expect "" http://a/

# Every option of the usage text is offered for a lone "-".
all=" $(offered -) "
for option in $("$program" --help | grep -E '^  -' | sed -E 's/   .*//' | grep -oE -- '--?[a-z][a-z-]*'); do
  if [[ $all != *" $option "* ]]; then
    echo "FAILED: $option of kestrix-get --help is not completed"
    failed=$((failed + 1))
  fi
done

[ "$failed" = 0 ] && echo "completion: all checks passed"
exit $((failed > 0))
