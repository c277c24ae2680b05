#!/usr/bin/env bash
# Runs the README's quick start and the commands of its task sections as a
# newcomer would, in a fresh copy of the source tree, and fails on the first
# command that does not work as written.
#
#   scripts/check-quickstart.sh [README]
#
# The quick start is the first fenced code block (``` ... ```) below the
# first heading whose text begins with "Quick start" (any letter case); the
# task sections' commands are the fenced blocks below it that open with
# ```sh. (Blocks that cannot run in a test directory, such as a systemd unit
# or the lines that make a system user, are not marked sh: they are checked
# by hand.) Each line of a block is one command; a line ending in '\' goes
# on on the next one, and blank lines, '#' comments and a leading "$ " prompt
# are left out. The commands run in order in one shell started at the top of
# the copy (so a 'cd' holds for the commands after it), and each must exit
# 0, except "make run": it is started in the background, as in a terminal of
# its own, and the commands after it run once it prints that it listens. A
# comment that begins with "# Ctrl-C" stops the service there, as Ctrl-C in
# its terminal does; a "make run" while it serves stops it first, and it is
# stopped at the end.
#
# The copy is a git repository of its own (its files committed as they are),
# and this script keeps its own files beside it, never in it. Once the
# service has stopped, git must see nothing new or changed in the copy: every
# file a command of the README writes is ignored by .gitignore, so that
# "git add -A" after walking the README commits none of it (the domain key
# among them). The paths git sees are listed and the run fails.
#
# Environment:
#   NX_QUICKSTART_PREBUILT=DIR  the programs are taken from the build in DIR,
#       which the copy sees as build/release, instead of being built: "make
#       run" then runs without its build step, and "make test" is left out
#       (the test command runs this script). The test suite sets it.
#   NX_QUICKSTART_KEEP=1        keep the copy and say where it is.
#
# The git commands of the copy take their user name and e-mail from the
# command line, so that a machine with no git identity runs them.
#
# Where user namespaces are available the run has a network of its own, so
# the service's default port never meets another service on this machine.
#
# Exit: 0 every command worked and left git nothing to see, 1 one did not
# work or git saw what one left, 77 the README has no quick start (nothing
# to check).
set -euo pipefail

source_dir="$(cd "$(dirname "$0")/.." && pwd)"
readme="$(realpath "${1:-$source_dir/README.md}")"

# A network of its own: re-run inside a new user and network namespace with
# its loopback up.
if [[ -z "${NX_QUICKSTART_NETNS:-}" ]] && command -v unshare >/dev/null && command -v ip >/dev/null &&
    unshare -rn true 2>/dev/null; then
    exec unshare -rn env NX_QUICKSTART_NETNS=1 bash -c 'ip link set lo up && exec bash "$0" "$@"' "$0" "$readme"
fi

# The commands of the quick start and of the task sections, one a line; a
# "# Ctrl-C" comment becomes the line "@stop".
commands="$(awk '
    !heading && /^#+[ \t]*[Qq][Uu][Ii][Cc][Kk][ \t-]*[Ss][Tt][Aa][Rr][Tt]/ { heading = 1; next }
    heading == 1 && !inside && /^[ \t]*```/ { inside = 1; next }
    heading == 2 && !inside && /^```sh[ \t]*$/ { inside = 1; next }
    inside && /^[ \t]*```/ { inside = 0; heading = 2; next }
    inside {
        line = $0
        sub(/^[ \t]+/, "", line)
        sub(/^\$[ \t]+/, "", line)
        if (pending != "") { line = pending " " line; pending = "" }
        if (line ~ /\\$/) { sub(/\\$/, "", line); pending = line; next }
        if (line ~ /^#[ \t]*Ctrl-C/) { print "@stop"; next }
        if (line == "" || line ~ /^#/) next
        print line
    }
' "$readme")"
if [[ -z "$commands" ]]; then
    echo "quick start: $readme has no quick start (a fenced code block below a \"Quick start\" heading)" >&2
    exit 77
fi

# The run's own files (the command file, the service's output) are in $top;
# the copy is $top/tree.
top="$(mktemp -d "${TMPDIR:-/tmp}/nx-quickstart.XXXXXX")"
work="$top/tree"
mkdir "$work"
service_pid=""
# Stops the service as Ctrl-C in its terminal does.
stop_service() {
    if [[ -n "$service_pid" ]] && kill -0 "$service_pid" 2>/dev/null; then
        # Ctrl-C reaches the whole foreground group: make and the service.
        kill -INT -- "-$service_pid" 2>/dev/null || true
        wait "$service_pid" 2>/dev/null || true
    fi
    service_pid=""
    # The braces hold the 2>/dev/null to this line: on a bare exec it would
    # hold for the rest of the script and hide its messages.
    { exec 3<&-; } 2>/dev/null || true
    rm -f "$top/service-output"
}
finish() {
    local status=$?
    stop_service
    if [[ "${NX_QUICKSTART_KEEP:-}" == 1 || $status -ne 0 ]]; then
        echo "quick start: the copy is kept in $work" >&2
    else
        rm -rf "$top"
    fi
}
trap finish EXIT

# A fresh copy: the files that git tracks or would track, nothing built.
(cd "$source_dir" && git ls-files -z -co --exclude-standard) |
    (cd "$source_dir" && tar --null -T - -cf -) | tar -xf - -C "$work"
# A git repository of its own, with those files committed, so that what the
# commands leave shows in its status. Neither the machine's git identity nor
# its signing, hook or ignore settings take part.
copy_git() {
    git -C "$work" -c user.name="quick start" -c user.email="quickstart@localhost" \
        -c init.defaultBranch=main -c commit.gpgsign=false -c core.hooksPath=/dev/null \
        -c core.excludesFile=/dev/null "$@"
}
copy_git init -q
copy_git add -A
copy_git commit -q --no-verify -m "the tracked files"
if [[ -n "${NX_QUICKSTART_PREBUILT:-}" ]]; then
    mkdir -p "$work/build"
    ln -s "$(realpath "$NX_QUICKSTART_PREBUILT")" "$work/build/release"
fi

# Starts "make run" (with what the line adds) in a process group of its own
# and returns once the service says it listens; fails if it ends first.
start_service() {
    local line="$1"
    local make_args="${line#make}"
    [[ -n "${NX_QUICKSTART_PREBUILT:-}" ]] && make_args=" -o build -o service -o deps$make_args"
    rm -f "$top/service-output"
    mkfifo "$top/service-output"
    (cd "$work" && exec setsid bash -c "exec make$make_args") >"$top/service-output" 2>&1 &
    service_pid=$!
    exec 3<"$top/service-output"
    local said
    while IFS= read -r -t 900 said <&3; do
        echo "  | $said"
        [[ "$said" == *"Listening on"* ]] && break
    done
    if [[ "$said" != *"Listening on"* ]]; then
        echo "quick start: '$line' did not start the service" >&2
        return 1
    fi
    # The rest of what the service says is shown as it comes.
    sed 's/^/  | /' <&3 &
}

script="$top/commands.sh"
{
    echo 'set -uo pipefail'
    echo "cd '$work'"
} >"$script"
run_script() {
    bash "$script"
}

ran=0
while IFS= read -r line; do
    if [[ "$line" == "@stop" || "$line" =~ ^make([[:space:]].*)?[[:space:]]run([[:space:]]|$) ]]; then
        # What came before runs first; the service then stops (Ctrl-C), and
        # starts again beside the rest for a "make run".
        run_script
        {
            echo 'set -uo pipefail'
            echo "cd '$work'"
        } >"$script"
        if [[ -n "$service_pid" ]]; then
            echo "+ Ctrl-C (the service stops)"
            stop_service
        fi
        [[ "$line" == "@stop" ]] && continue
        echo "+ $line (in the background)"
        start_service "$line"
        ran=$((ran + 1))
        continue
    fi
    if [[ -n "${NX_QUICKSTART_PREBUILT:-}" && "$line" =~ ^make[[:space:]]+test([[:space:]]|$) ]]; then
        echo "+ $line (left out: the test command runs this script)"
        continue
    fi
    quoted="$(printf '%q' "$line")"
    cat >>"$script" <<EOF
echo "+ "$quoted
eval $quoted || { status=\$?; echo "quick start: failed (exit \$status): "$quoted >&2; exit 1; }
EOF
    ran=$((ran + 1))
done <<<"$commands"
run_script
stop_service

# Everything the commands wrote is ignored: git sees nothing in the copy.
left="$(copy_git status --porcelain --untracked-files=all)"
if [[ -n "$left" ]]; then
    echo "quick start: git sees what the commands left in the copy (files that .gitignore does not cover, or tracked files they changed):" >&2
    sed 's/^/  /' <<<"$left" >&2
    exit 1
fi
echo "quick start and task sections: $ran commands worked as written; git sees nothing they left"
