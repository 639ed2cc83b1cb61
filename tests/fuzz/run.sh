#!/bin/sh
# make fuzz: each harness of BUILD_DIR for SECONDS, from the committed seeds
# (read only) and what earlier runs found (BUILD_DIR/fuzz-corpus/NAME), with
# the request dictionary. A crash, a leak or undefined behaviour stops the
# harness, leaves the input in BUILD_DIR/fuzz-findings/ and fails the run.
set -e
build=$1
seconds=${2:-30}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$build/fuzz-findings"
for name in main_port event_port parsers; do
    mkdir -p "$build/fuzz-corpus/$name"
    echo "fuzz: $name for ${seconds} s"
    "$build/tests/fuzz/${name}_fuzzer" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=4096 \
        -print_final_stats=1 -dict="$here/onvif.dict" -artifact_prefix="$build/fuzz-findings/$name-" \
        "$build/fuzz-corpus/$name" "$here/corpus/$name"
done
