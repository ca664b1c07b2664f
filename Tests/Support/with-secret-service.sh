#!/bin/sh
# Runs a command against a Secret Service of its own: a private session bus (dbus-run-session)
# with gnome-keyring-daemon serving secrets from an empty, unlocked login keyring under a
# temporary HOME. Nothing of the user's own keyring or bus is touched. Exits 77 (a skipped test)
# only when no session bus can run here; a keyring daemon that fails is a failure.
#
# With --refusing-store first, the service runs as in a headless session instead: no keyring is
# unlocked (none exists), so searches answer and every store fails.
set -eu

if [ "${1:-}" = --refusing-store ]; then
    export FERNE_SECRET_SERVICE_STORE=refused
    shift
fi

if [ "${FERNE_SECRET_SERVICE_SESSION:-}" != 1 ]; then
    for tool in dbus-run-session dbus-daemon; do
        if ! command -v "$tool" >/dev/null 2>&1; then
            echo "SKIPPED: no session bus can run here ($tool is not installed)" >&2
            exit 77
        fi
    done
    if ! dbus-run-session -- true >/dev/null 2>&1; then
        echo "SKIPPED: no session bus can run here (dbus-run-session fails)" >&2
        exit 77
    fi
    if ! command -v gnome-keyring-daemon >/dev/null 2>&1; then
        echo "gnome-keyring-daemon is not installed (./dev installs gnome-keyring)" >&2
        exit 1
    fi
    root=$(mktemp -d "${TMPDIR:-/tmp}/ferne-secret-service-XXXXXX")
    trap 'rm -rf "$root"' EXIT
    mkdir -m 700 "$root/home" "$root/data" "$root/cache" "$root/config" "$root/run"
    # Set before the bus starts: services it activates inherit them.
    export HOME="$root/home" XDG_DATA_HOME="$root/data" XDG_CACHE_HOME="$root/cache"
    export XDG_CONFIG_HOME="$root/config" XDG_RUNTIME_DIR="$root/run"
    unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
    export FERNE_SECRET_SERVICE_SESSION=1
    status=0
    dbus-run-session -- "$0" "$@" || status=$?
    exit $status
fi

if [ "${FERNE_SECRET_SERVICE_STORE:-}" = refused ]; then
    # Inside the private bus: a daemon without a login keyring. A store asks for a new keyring
    # through a prompter, which cannot show without a display, so the store fails.
    gnome-keyring-daemon --start --components=secrets >/dev/null 2>&1
else
    # Inside the private bus: an empty password unlocks (and creates) the login keyring.
    printf '\n' | gnome-keyring-daemon --unlock --components=secrets >/dev/null
fi
exec "$@"
