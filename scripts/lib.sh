# Sourced by every script in scripts/: it moves to the repository's root and gives
# the scripts one way of taking options and one way of logging.
#
# Options are long options only, each value as the next argument (--preset i386);
# --help prints the usage, which is the comment block at the top of the script.
# Configure and build output goes to build/logs/PRESET.log, never to the screen; the
# script names the log before it starts and prints the log's end when a step fails.

cd "$(dirname "${BASH_SOURCE[0]}")/.."

# The comment block under the script's first line, without its leading '# '.
qova_usage() {
    sed -n '2,/^[^#]/{/^#/!q;s/^# \{0,1\}//;p}' "$0"
}

qova_usage_error() {
    echo "$(basename "$0"): $1" >&2
    qova_usage >&2
    exit 2
}

# Checks that option $1 has a value, given the number of arguments left, $2.
qova_need_value() {
    [ "$2" -ge 2 ] || qova_usage_error "$1 needs a value"
}

# The path of a log under build/logs, created empty.
qova_log() {
    mkdir -p build/logs
    local log="build/logs/$1.log"
    : >"$log"
    echo "$log"
}

# Runs a command with its output appended to a log; when it fails, prints the log's
# last lines and where the whole of it is, and exits 1.
qova_logged() {
    local log=$1
    shift
    if ! "$@" >>"$log" 2>&1; then
        tail -n 40 "$log" >&2
        echo "$(basename "$0"): failed: $*; the whole log is $log" >&2
        exit 1
    fi
}

# Configures and builds a preset, logged to build/logs/PRESET.log.
qova_build() {
    local log
    log=$(qova_log "$1")
    echo "== $1: configure and build (log: $log)"
    qova_logged "$log" cmake --preset "$1"
    qova_logged "$log" cmake --build --preset "$1"
}
