#!/bin/bash
# The fuzz targets, briefly: every input kept in fuzz/regressions and
# fuzz/corpus runs once, then each target fuzzes for about 10 s.  Skipped,
# with a message, when clang with libFuzzer cannot be had.
set -u
source_dir=${KESTREL_SOURCE:?KESTREL_SOURCE names the source directory}
build=${KESTREL_BUILD:?KESTREL_BUILD names the build directory}
seconds=${FUZZ_SMOKE_SECONDS:-10}

fuzzer_works() {
  command -v clang++ >/dev/null &&
    clang++ -fsanitize=fuzzer,address -x c++ -o /dev/null - 2>/dev/null <<'EOF'
#include <cstddef>
#include <cstdint>
extern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }
EOF
}
if ! fuzzer_works; then
  "$source_dir/tools/install-deps" clang libclang-rt-14-dev >/dev/null 2>&1
  if ! fuzzer_works; then
    echo "skipped: clang with libFuzzer is not available and could not be installed"
    exit 77 # skipped
  fi
fi

export KESTREL_FUZZ_BUILD="$build/fuzz"
failures=0
"$source_dir/fuzz/run" --replay || failures=1
"$source_dir/fuzz/run" "$seconds" || failures=1
if [ $failures -ne 0 ]; then
  echo "FAIL: a fuzz target found something (logs and inputs under $KESTREL_FUZZ_BUILD)"
  exit 1
fi
echo "ok: no findings"
