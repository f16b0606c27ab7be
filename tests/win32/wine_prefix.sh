#!/usr/bin/env bash
# The Wine fixture of the Windows tests.
#   wine_prefix.sh start DIR   a fresh prefix in DIR/prefix and an X server (Xvfb) for it
#   wine_prefix.sh stop DIR    ends every Wine process of the prefix and the X server
# Nothing here asks a question: the Mono and Gecko installers are turned off, and no process
# that outlives this script holds the output the test runner reads.
set -euo pipefail
action=${1:?start or stop}
dir=$(mkdir -p "${2:?folder}" && cd "$2" && pwd)
export WINEPREFIX="$dir/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

stop() {
    if [ -d "$WINEPREFIX" ]; then wineserver -k >/dev/null 2>&1 || true; fi
    if [ -f "$dir/xvfb.pid" ]; then
        kill "$(cat "$dir/xvfb.pid")" 2>/dev/null || true
        rm -f "$dir/xvfb.pid" "$dir/display"
    fi
}

start() {
    stop
    rm -rf "$WINEPREFIX"
    mkdir -p "$WINEPREFIX"
    : >"$dir/wine.log"

    # Xvfb picks a free display and writes its number to the file descriptor it is given.
    setsid Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$dir/display" </dev/null >"$dir/xvfb.log" 2>&1 &
    echo $! >"$dir/xvfb.pid"
    for _ in $(seq 100); do [ -s "$dir/display" ] && break; sleep 0.1; done
    [ -s "$dir/display" ] || { echo "Xvfb did not start" >&2; cat "$dir/xvfb.log" >&2; exit 1; }
    DISPLAY=":$(tr -d '\n' <"$dir/display")"
    export DISPLAY

    # The server stays up between the test programs, so each one starts quickly.
    setsid wineserver -p </dev/null >>"$dir/wine.log" 2>&1
    wineboot -i </dev/null >>"$dir/wine.log" 2>&1
    # Wine's own fonts ("MS Sans Serif", Marlett for the caption buttons), where the prefix
    # came without them.
    fonts="$WINEPREFIX/drive_c/windows/Fonts"
    if [ -n "$(ls -A /usr/share/wine/fonts 2>/dev/null)" ] && [ -z "$(ls -A "$fonts" 2>/dev/null)" ]; then
        mkdir -p "$fonts"
        cp /usr/share/wine/fonts/* "$fonts/"
    fi
    # With no window manager on the X server, Wine draws the windows' frames and captions itself
    # and does not wait for a manager to take a window off the screen.
    for setting in Decorated Managed; do
        wine reg add 'HKCU\Software\Wine\X11 Driver' /v "$setting" /d N /f </dev/null >>"$dir/wine.log" 2>&1
    done
    echo "wine prefix $WINEPREFIX on display $DISPLAY"
}

"$action"
