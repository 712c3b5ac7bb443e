#!/bin/sh
# Runs the Windows test programs under wine in a prefix of their own, made once per test run:
#   wine_run.sh setup PREFIX                     makes the prefix
#   wine_run.sh run PREFIX ARCH PROGRAM [ARGS]   runs PROGRAM in it (exit 77, skipped, when ARCH cannot run here)
#   wine_run.sh cleanup PREFIX                   stops its wine server and removes it
set -eu
action=$1
export WINEPREFIX=$2
export WINEDEBUG=-all
# No .NET or browser installers during the prefix's set-up, and no display.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
# Wine names Unix files in the locale's encoding: only UTF-8 keeps Cyrillic folder names apart.
export LC_ALL=C.UTF-8

case $action in
setup)
    wineserver -k 2>/dev/null || true
    rm -rf "$WINEPREFIX"
    wineboot -i
    # Every write of the set-up is in the prefix before the first test reads it.
    wineserver -w
    ;;
run)
    arch=$3
    program=$4
    shift 4
    # The i686 programs need wine32, and a kernel that runs 32-bit programs.
    if [ "$arch" = i686 ]; then
        if [ ! -x /usr/lib/wine/wine ]; then
            echo "wine32 not installed (scripts/setup --wine32): 32-bit Windows tests not run"
            exit 77
        fi
        if ! /usr/lib/wine/wine --version >/dev/null 2>&1; then
            echo "this machine runs no 32-bit programs: 32-bit Windows tests not run"
            exit 77
        fi
    fi
    cd "$(dirname "$program")"
    exec wine "$program" "$@"
    ;;
cleanup)
    wineserver -k 2>/dev/null || true
    rm -rf "$WINEPREFIX"
    ;;
esac
