#!/usr/bin/env bash
# Finds the tests that assert an upper bound on an elapsed time other than
# the tests' one wait bound (kNxWaitBound of tests/support/NxWaitFor.h): an
# EXPECT_LT/LE or ASSERT_LT/LE whose line reads a clock or a measured time
# (now(), ...Since(, waited, elapsed, seconds, took, timedStop) and does not
# name kNxWaitBound. Such a bound fails on a slow or loaded machine; a test
# waits on the event instead, or bounds the wait by kNxWaitBound.
#
# An assertion on a processor time, a ratio or an order of times is no
# wall-clock bound: a comment on its line or right above it says so ("not a
# wall-clock bound"). A bound that no event or setting can stand for says
# there why it is kept ("wall-clock bound kept").
#
# The search reads one line per assertion: an assertion whose time and bound
# are on a line of their own is looked at by its first line only. Exits 1
# and prints each assertion found.
set -euo pipefail
cd "$(dirname "$0")/.."

assertion='(EXPECT|ASSERT)_(LT|LE)\('
measured='now\(\)|[Ss]ince\(|[Ww]aited|[Ee]lapsed|[Ss]econds|[Tt]ook|timedStop\('
exempt='not a wall-clock bound|wall-clock bound kept'

found=0
while IFS= read -r file; do
    awk -v assertion="$assertion" -v measured="$measured" -v exempt="$exempt" -v file="$file" '
        # The comment lines right above a line, joined into one text.
        /^[ \t]*\/\// {
            line = $0
            sub(/^[ \t]*\/\/[ \t]*/, "", line)
            comment = comment " " line
            next
        }
        # What the line measures is read from its code, not from the texts
        # it prints.
        { code = $0; gsub(/"([^"\\]|\\.)*"/, "\"\"", code) }
        code ~ assertion && code ~ measured && code !~ /kNxWaitBound/ && $0 !~ exempt && comment !~ exempt {
            print file ":" FNR ": " $0
            bad = 1
        }
        { comment = "" }
        END { exit bad ? 1 : 0 }
    ' "$file" || found=1
done < <(git ls-files 'tests/*.cpp' 'tests/*.h' 2>/dev/null || find tests -name '*.cpp' -o -name '*.h')

if [ "$found" -ne 0 ]; then
    echo "an upper wall-clock bound other than kNxWaitBound (see scripts/check-test-wait-bounds.sh)" >&2
    exit 1
fi
