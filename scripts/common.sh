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
configure() {
  local dir="$1"; shift
  cmake -S "$repo_root" -B "$dir" -G Ninja "$@" >/dev/null
}
