#!/bin/sh
# Runs a Windows program under Wine, quietly and without a display: the
# emulator through which CTest runs the cross-built tests.
#
#   wine-run.sh PREFIX [PROGRAM [ARGUMENTS...]]
#
# PREFIX is the Wine prefix to use unless WINEPREFIX is set already. It is
# made first, once, under a lock so that parallel tests wait for it; without
# a program that is all this does. No Mono or Gecko prompt, no window:
# nothing waits for a user. A prefix of our own is made again when the
# installed Wine loaders change: one made before wine32 was installed cannot
# start programs afterwards, not even 64-bit ones. Wine turns file names
# into Unix bytes through the locale, so it runs in C.UTF-8 whatever the
# caller's (a minimal system has none, and names outside ASCII would not
# map).
set -eu

[ $# -ge 1 ] || { echo "usage: $0 PREFIX [PROGRAM [ARGUMENTS...]]" >&2; exit 2; }
own=yes
[ -n "${WINEPREFIX:-}" ] && own=no
export WINEPREFIX="${WINEPREFIX:-$1}"
shift
case "$WINEPREFIX" in
/*) ;;
*) WINEPREFIX="$PWD/$WINEPREFIX" ;;  # Wine wants it absolute
esac
export WINEDEBUG="${WINEDEBUG:--all}"
export LC_ALL=C.UTF-8 LANG=C.UTF-8
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
unset DISPLAY WAYLAND_DISPLAY

loaders="$(ls /usr/lib/wine 2>/dev/null | tr '\n' ' ')"
stamp="$WINEPREFIX/tolvane-wine-loaders"
ready() {
    [ -f "$WINEPREFIX/system.reg" ] && { [ $own = no ] || [ "$(cat "$stamp" 2>/dev/null)" = "$loaders" ]; }
}

if ! ready; then
    mkdir -p "$(dirname "$WINEPREFIX")"
    (
        flock 9
        if ! ready; then
            [ $own = yes ] && rm -rf "$WINEPREFIX"
            if ! wineboot -i >"$WINEPREFIX.log" 2>&1; then
                cat "$WINEPREFIX.log" >&2
                exit 1
            fi
            wineserver -w
            [ $own = no ] || echo "$loaders" >"$stamp"
        fi
    ) 9>"$WINEPREFIX.lock"
fi

[ $# -ge 1 ] || exit 0
exec wine "$@"
