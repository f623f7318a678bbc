#!/usr/bin/env bash
# The command lines of the README and the examples of the manual page, run as a user pastes them:
# the README's lines that name $tonavex (after its own tonavex=... line), and every line of the
# page's .EX blocks, each in a fresh folder holding small input files of the names they use, with
# the settings store and TMPDIR in that folder. A line fails the test when it exits non-zero.
#   pasted_commands_test.sh <tonavex> <README.md> [<tonavex.1>]
set -euo pipefail
exe=$(realpath "$1")
readme=$2
page=${3:-}

work=$(mktemp -d "${TMPDIR:-/tmp}/tonavex-pasted-XXXXXX")
trap 'rm -rf "$work"' EXIT

# The README names the command by its place in the build tree, the page by its name on PATH.
mkdir -p "$work/bin" "$work/fixtures/build/linux/tools/tonavex"
ln -s "$exe" "$work/bin/tonavex"
ln -s "$exe" "$work/fixtures/build/linux/tools/tonavex/tonavex"
export PATH="$work/bin:$PATH"
unset TONAVEX_KERNEL

# The inputs the lines name.
f=$work/fixtures
tonavex testpattern "$f/in.y4m" --size 64x36 --frames 12 >/dev/null
cp "$f/in.y4m" "$f/clip.y4m"
head -c $((720 * 576 * 2 * 2)) /dev/urandom >"$f/in.yuy2"
head -c $((1536 * 576)) /dev/urandom >"$f/padded.yuy2"
have_ffmpeg=0
if command -v ffmpeg >/dev/null; then
  ffmpeg -loglevel error -nostdin -i "$f/in.y4m" -pix_fmt yuv420p "$f/in.mp4" && have_ffmpeg=1
fi

lines=()
# README: from its tonavex=... line on, every indented line that names $tonavex.
definition=$(grep -m1 -E '^    tonavex=' "$readme" | sed 's/^    //')
[[ -n "$definition" ]] || { echo "FAIL: the README has no tonavex=... line" >&2; exit 1; }
while IFS= read -r line; do
  lines+=("$definition; $line")
done < <(grep -E '^    .*\$tonavex' "$readme" | sed 's/^    //')

# The page: the lines of each .EX block, roff escapes undone, continued lines joined.
if [[ -n "$page" ]]; then
  while IFS= read -r line; do
    lines+=("$line")
  done < <(awk '
    /^\.EX/ { inside = 1; text = ""; next }
    /^\.EE/ { inside = 0; if (text != "") print text; next }
    inside {
      gsub(/\\-/, "-"); gsub(/\\e/, "\\")
      if (sub(/\\$/, "")) { text = text $0; next }
      print text $0; text = ""
    }' "$page")
fi
((${#lines[@]} >= 5)) || { echo "FAIL: only ${#lines[@]} command lines found" >&2; exit 1; }

failed=0
n=0
for line in "${lines[@]}"; do
  n=$((n + 1))
  if [[ $have_ffmpeg == 0 && $line == *ffmpeg* ]]; then
    echo "skipped (no ffmpeg): $line"
    continue
  fi
  run=$work/run$n
  cp -a "$f" "$run"
  mkdir -p "$run/tmp"
  if (cd "$run" && TONAVEX_REGISTRY_DIR="$run/registry" TMPDIR="$run/tmp" \
        timeout 60 bash -o pipefail -c "$line" </dev/null >"$run/.out" 2>"$run/.err"); then
    echo "ok: $line"
  else
    echo "FAIL ($?): $line" >&2
    sed 's/^/  | /' "$run/.err" >&2
    failed=1
  fi
  rm -rf "$run"
done
exit $failed
