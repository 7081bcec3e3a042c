# Sourced by the benchmark scripts with $build set: builds what they run in that build and sets $bench
# (the benchmark program) and $certs (the build's test certificates).
[ -f "$build/CMakeCache.txt" ] || { echo "no build in $build (run scripts/test, or give --build DIR)" >&2; exit 2; }
echo "Building the benchmark in $build..."
if ! built=$(ninja -C "$build" -j2 vexra_bench vexra-double vexra_test_certs 2>&1); then
  printf '%s\n' "$built" | tail -n 30 >&2
  exit 1
fi
bench=$build/bench/vexra_bench
# Where the build's configuration put them (scripts/test shares one folder between its builds), else in
# the build folder.
certs=$(sed -n 's/^VEXRA_TEST_CERT_DIR:[A-Z]*=//p' "$build/CMakeCache.txt")
[ -n "$certs" ] || certs=$build/certs
[ -f "$certs/bundle.pem" ] || { echo "no test certificates in $certs" >&2; exit 2; }
