#!/bin/sh
# Installs what the build and the tests need on a Debian machine when run as
# root (apt-get update once, then the missing packages); otherwise prints the
# apt-get line to run. The engine is compiled from Debian's source package of
# the installed gsoap, so the machine's Debian mirror also gets its source
# entries (deb-src) when it has none.
set -e
PACKAGES="cmake make g++ pkg-config python3 gsoap dpkg-dev libjpeg62-turbo-dev"
[ "$1" = "test" ] && PACKAGES="$PACKAGES libgtest-dev libssl-dev g++-arm-linux-gnueabihf libxml2-utils libxml2-dev nodejs npm python3-zeep"
# make test-arm: the tests' libraries (and the camera's JPEG library) for armhf beside the machine's own (Debian
# multiarch: the armhf architecture is added first), pkg-config for them, and
# the user-mode emulator the test programs run under.
ARM_ARCH=""
if [ "$1" = "arm" ]; then
    PACKAGES="$PACKAGES g++-arm-linux-gnueabihf qemu-user pkgconf:armhf libgtest-dev:armhf libssl-dev:armhf libxml2-dev:armhf libjpeg62-turbo-dev:armhf"
    dpkg --print-foreign-architectures | grep -qx armhf || ARM_ARCH=armhf
fi
# the sanitizer and fuzzing builds (make test-sanitize, make fuzz), beside the test packages
[ "$1" = "sanitize" ] && PACKAGES="$PACKAGES clang libclang-rt-dev"
SOURCES_D=/etc/apt/sources.list.d
SRC_LIST=$SOURCES_D/onvifdev-debian-src.sources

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

# Source entries: present when some deb-src line or stanza names a Debian mirror.
has_sources() {
    cat /etc/apt/sources.list $SOURCES_D/*.list 2>/dev/null | grep -Eq '^[[:space:]]*deb-src[[:space:]].*debian' && return 0
    for f in $SOURCES_D/*.sources; do
        [ -f "$f" ] || continue
        awk 'BEGIN { RS = ""; FS = "\n" }
             /(^|\n)Types:[^\n]*deb-src/ && /(^|\n)URIs:[^\n]*debian/ && !/(^|\n)Enabled:[[:space:]]*no/ { found = 1 }
             END { exit !found }' "$f" && return 0
    done
    return 1
}

# The deb-src twin of every enabled Debian binary entry, in deb822 form.
write_sources() {
    out=$(mktemp)
    for f in $SOURCES_D/*.sources; do
        [ -f "$f" ] || continue
        awk 'BEGIN { RS = ""; FS = "\n" }
             /(^|\n)Types:[^\n]*deb/ && /(^|\n)URIs:[^\n]*debian/ && !/(^|\n)Enabled:[[:space:]]*no/ {
                 for (i = 1; i <= NF; i++) {
                     if ($i ~ /^#/) continue
                     if ($i ~ /^Types:/) print "Types: deb-src"; else print $i
                 }
                 print ""
             }' "$f" >>"$out"
    done
    cat /etc/apt/sources.list $SOURCES_D/*.list 2>/dev/null |
        awk '$1 == "deb" && /debian/ {
                 i = 2; key = ""
                 if ($2 ~ /^\[/) {
                     for (; i <= NF; i++) {
                         if ($i ~ /signed-by=/) { key = $i; sub(/.*signed-by=/, "", key); sub(/\].*/, "", key) }
                         if ($i ~ /\]$/) break
                     }
                     i++
                 }
                 uri = $i; suite = $(i + 1); comps = ""
                 for (j = i + 2; j <= NF && $j !~ /^#/; j++) comps = comps " " $j
                 printf "Types: deb-src\nURIs: %s\nSuites: %s\nComponents:%s\n", uri, suite, comps
                 if (key != "") printf "Signed-By: %s\n", key
                 print ""
             }' >>"$out"
    if [ ! -s "$out" ]; then
        rm -f "$out"
        echo "no Debian mirror found in /etc/apt to take the gsoap source package from" >&2
        exit 1
    fi
    mv "$out" "$SRC_LIST"
    chmod 644 "$SRC_LIST"
}

need_sources=""
has_sources || need_sources=yes
[ -z "$missing" ] && [ -z "$need_sources" ] && [ -z "$ARM_ARCH" ] && exit 0

if [ "$(id -u)" = "0" ]; then
    export DEBIAN_FRONTEND=noninteractive
    if [ -n "$ARM_ARCH" ]; then
        echo "adding the $ARM_ARCH architecture"
        dpkg --add-architecture "$ARM_ARCH"
    fi
    if [ -n "$need_sources" ]; then
        echo "enabling the Debian source entries in $SRC_LIST"
        write_sources
    fi
    apt-get update -qq
    if [ -n "$missing" ]; then
        echo "installing:$missing"
        apt-get install -y -qq --no-install-recommends $missing
    fi
else
    echo "missing packages or Debian source entries; run as root:"
    [ -n "$need_sources" ] && echo "  (add deb-src entries for your Debian mirror to /etc/apt)"
    [ -n "$ARM_ARCH" ] && echo "  dpkg --add-architecture $ARM_ARCH"
    [ -n "$missing" ] && echo "  apt-get update && apt-get install -y$missing"
    exit 1
fi
