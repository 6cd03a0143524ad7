# Shared settings of the build scripts (sourced, not run).
repo_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="$(nproc)"
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-5G}"
# Lets ccache cache the files that use a precompiled header.
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}"
# Paths relative to the checkout, so build folders of the same depth share hits.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$repo_root}"
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"

# configure <build dir> <cmake options...>
# The scripts' builds compile library sources 64 to a unit (a clean build,
# as CI makes, in about half the time; a library's second and third units of
# 32 cost a sixth of its compile again); UNI_UNITY_BATCH=0 in the environment
# builds file by file, as a plain configure does.
configure() {
  local dir="$1"; shift
  cmake -S "$repo_root" -B "$dir" -G Ninja -DUNI_UNITY_BATCH="${UNI_UNITY_BATCH:-64}" "$@" >/dev/null
}

# The test build: build/test with AddressSanitizer and UBSan, warnings as
# errors. configure_test_build configures it and exports the sanitizers' run
# options for the test executables run afterwards. Its libraries compile at
# -Og, the media libraries at -O1 (MEDIA_BUILD, cmake/UniTargets.cmake) and the
# signalling at -O0 (QUICK_BUILD): with the undefined-behaviour checks, -O1
# took half again as long as -Og to compile.
test_build_dir="$repo_root/build/test"
configure_test_build() {
  configure "$test_build_dir" -DCMAKE_BUILD_TYPE=Debug -DUNI_SANITIZE=ON -DUNI_WERROR=ON \
    -DCMAKE_CXX_FLAGS_DEBUG="-Og -g1"
  export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
}
