#!/bin/sh
# Installs what the build and the tests need on a Debian machine when run as
# root (apt-get update once, then the missing packages); otherwise prints the
# apt-get line to run.
set -e
PACKAGES="cmake make g++ pkg-config python3 gsoap libgsoap-dev"
[ "$1" = "test" ] && PACKAGES="$PACKAGES libgtest-dev libssl-dev g++-arm-linux-gnueabihf libxml2-utils libxml2-dev nodejs npm python3-zeep"

missing=""
for p in $PACKAGES; do
    # A Node.js package that bundles npm provides both commands (and conflicts with npm).
    case "$p" in
        nodejs) command -v node >/dev/null 2>&1 && continue ;;
        npm) command -v npm >/dev/null 2>&1 && continue ;;
    esac
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" = "0" ]; then
    echo "installing:$missing"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends $missing
else
    echo "missing packages; run as root:"
    echo "  apt-get update && apt-get install -y$missing"
    exit 1
fi
