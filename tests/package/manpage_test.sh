#!/usr/bin/env bash
# The manual pages as man shows them: no warning from the formatter, every section a page needs, no
# line over 80 columns at a width of 80; and tonavex(1) describes every command and every option the
# command's own --help lists, so that a new option cannot go undocumented.
#   manpage_test.sh <tonavex> <page>...
set -euo pipefail
tonavex=$1
shift
export LC_ALL=C.UTF-8 MANWIDTH=80

fail() { echo "FAIL: $*" >&2; exit 1; }
sections=(NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" ENVIRONMENT FILES EXAMPLES "SEE ALSO")
for page in "$@"; do
  name=${page##*/}
  warnings=$(man --warnings=all -l "$page" 2>&1 >/dev/null) || fail "$name: man failed: $warnings"
  [[ -z "$warnings" ]] || fail "$name: the formatter warns: $warnings"
  rendered=$(man -l "$page" 2>/dev/null)
  for section in "${sections[@]}"; do
    grep -qx "$section" <<<"$rendered" || fail "$name: no section $section"
  done
  while IFS= read -r line; do
    ((${#line} <= 80)) || fail "$name: a line of ${#line} columns: $line"
  done <<<"$rendered"
done

# The command's help, command by command: each command has its subsection in tonavex(1) and each
# long option of its help is in the page (written \-\-name in roff).
page=""
for p in "$@"; do [[ ${p##*/} == tonavex.1 ]] && page=$p; done
[[ -n "$page" ]] || fail "tonavex.1 not given"
commands=("")
while ((${#commands[@]})); do
  words=${commands[0]}
  commands=("${commands[@]:1}")
  # shellcheck disable=SC2086  # the words of the command
  help=$("$tonavex" $words --help)
  if [[ -n "$words" ]]; then
    grep -q "^\.SS \"tonavex $words[ \"]" "$page" || fail "tonavex.1 has no subsection for tonavex $words"
  fi
  for option in $(grep -oE '(^|[ ,])--[a-z][a-z0-9-]*' <<<"$help" | sed 's/^[ ,]//' | sort -u); do
    roff=${option//-/\\-}
    grep -qF -- "$roff" "$page" || fail "tonavex.1 does not describe $option of tonavex $words"
  done
  while IFS= read -r sub; do
    [[ -n "$sub" ]] && commands+=("${words:+$words }$sub")
  done < <(sed -n '/^Subcommands:$/,/^$/s/^  \([a-z][a-z0-9-]*\) .*/\1/p' <<<"$help")
done
echo "manual pages clean; tonavex.1 covers the commands and options of the command's help"
