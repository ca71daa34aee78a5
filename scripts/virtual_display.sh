# Sourced by the scripts that show windows: without a display, gives the
# sourcing shell a virtual X server of its own (stopped when the shell exits).
# Xvfb picks a free display number itself (-displayfd) and takes it
# atomically: xvfb-run -a only guesses one from lock files, and two runs side
# by side (or a test's own private server) could end up sharing a server that
# goes away under them.
if [ -z "${DISPLAY:-}" ] && command -v Xvfb >/dev/null; then
    display_pipe="$(mktemp -u)"
    mkfifo "$display_pipe"
    # -noreset: by default the server resets whenever its last client leaves,
    # and a test connecting just then loses its connection.
    Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$display_pipe" >/dev/null 2>&1 &
    xvfb_pid=$!
    trap 'kill "$xvfb_pid" 2>/dev/null; rm -f "$display_pipe"' EXIT
    read -r display_number <"$display_pipe" || true
    [ -n "${display_number:-}" ] || { echo "$(basename "$0"): Xvfb could not be started" >&2; exit 1; }
    export DISPLAY=":$display_number"
fi
