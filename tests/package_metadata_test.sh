#!/usr/bin/env bash
# The files an installed Kestrix brings for the desktop and the shell: the
# AppStream metadata and the desktop entry pass their validators, the
# manual pages render without a warning, and that of kestrix-get (the
# first) tells of every option that kestrix-get --help lists.
# Usage: package_metadata_test.sh KESTRIX_GET METAINFO DESKTOP_ENTRY MANUAL_PAGE...
set -uo pipefail
program="$1" metainfo="$2" desktop="$3" manual="$4"
shift 3
# Builds that make only some programs (the ThreadSanitizer pass) skip this.
[ -x "$program" ] || { echo "skipped: $program is not built"; exit 77; }
failed=0
fail() {
  echo "FAILED: $*"
  failed=$((failed + 1))
}

appstreamcli validate --no-net "$metainfo" || fail "appstreamcli rejects $metainfo"
for tag in name summary description screenshot/caption content_rating launchable; do
  grep -q "<${tag#*/}[ >/]" "$metainfo" || fail "the metadata has no <$tag>"
done

# Hints (such as two main categories) are printed, not failed: none wanted.
out="$(desktop-file-validate "$desktop" 2>&1)" || fail "desktop-file-validate rejects $desktop"
[ -z "$out" ] || fail "desktop-file-validate: $out"
grep -qx "Exec=kestrix" "$desktop" || fail "the desktop entry does not start kestrix"

for page in "$@"; do
  warnings="$(groff -man -K utf8 -T utf8 -ww -z "$page" 2>&1)"
  [ -z "$warnings" ] || fail "groff warns about $page: $warnings"
done
grep -q '^\.TH KESTRIX-GET 1 ' "$manual" || fail "$manual is not a section 1 page of kestrix-get"

# Every option of the usage text, written the way the manual page writes it.
options="$("$program" --help | grep -E '^  -' | sed -E 's/   .*//' | grep -oE -- '--?[a-z][a-z-]*')"
[ -n "$options" ] || fail "no option found in kestrix-get --help"
for option in $options; do
  grep -qF -- "${option//-/\\-}" "$manual" || fail "the manual page does not tell of $option"
done

[ "$failed" = 0 ] && echo "metadata: all checks passed"
exit $((failed > 0))
