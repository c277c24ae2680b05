#!/usr/bin/env bash
# Checks that the C and C++ sources follow .clang-format, with the one
# clang-format version the style was written for (scripts/install-deps.sh
# installs it): another version may format the same code otherwise.
# Prints each file that is not formatted and exits 1 when there is one;
# exits 2 when the pinned clang-format is missing.
#
#   scripts/check-format.sh            every tracked source
#   scripts/check-format.sh FILE...    only these files
#   scripts/check-format.sh --jobs N [FILE...]
#                                      at most N formatters at once (the
#                                      default is one a CPU, nproc); make
#                                      test passes its JOBS
#
# To reformat instead: scripts/check-format.sh --fix [FILE...]
set -euo pipefail

PINNED_MAJOR=14
cd "$(dirname "$0")/.."

fix=0
jobs="$(nproc)"
while [ "$#" -gt 0 ]; do
  case "$1" in
    --fix) fix=1; shift ;;
    --jobs)
      if [ "$#" -lt 2 ] || ! [[ "$2" =~ ^[1-9][0-9]*$ ]]; then
        echo "check-format: --jobs takes a number of formatters, 1 or more" >&2
        exit 2
      fi
      jobs="$2"
      shift 2
      ;;
    *) break ;;
  esac
done

formatter=""
for candidate in "clang-format-$PINNED_MAJOR" clang-format; do
  if command -v "$candidate" >/dev/null 2>&1 &&
     "$candidate" --version | grep -q "clang-format version $PINNED_MAJOR\."; then
    formatter="$candidate"
    break
  fi
done
if [ -z "$formatter" ]; then
  echo "check-format: clang-format $PINNED_MAJOR is not installed (scripts/install-deps.sh installs it)" >&2
  exit 2
fi

if [ "$#" -gt 0 ]; then
  files=("$@")
else
  mapfile -t files < <(git ls-files '*.cpp' '*.h' '*.c')
fi

if [ "$fix" -eq 1 ]; then
  printf '%s\0' "${files[@]}" | xargs -0 -r -n 50 "$formatter" -i --style=file
  exit 0
fi

# One formatter a file, --jobs of them at once; each names its file when the
# file does not follow the style.
mapfile -t unformatted < <(printf '%s\0' "${files[@]}" |
  xargs -0 -r -P "$jobs" -I{} sh -c '"$1" --style=file --dry-run -Werror "$2" >/dev/null 2>&1 || echo "$2"' \
    sh "$formatter" {} | sort)

if [ "${#unformatted[@]}" -gt 0 ]; then
  echo "check-format: ${#unformatted[@]} file(s) not formatted by .clang-format:" >&2
  printf '  %s\n' "${unformatted[@]}" >&2
  echo "check-format: reformat them with scripts/check-format.sh --fix FILE..." >&2
  exit 1
fi
echo "check-format: ${#files[@]} file(s) formatted"
