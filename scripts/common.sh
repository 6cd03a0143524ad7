# Shared settings of the build scripts (sourced, not run).
repo_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="$(nproc)"
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-5G}"

# configure <build dir> <cmake options...>
configure() {
  local dir="$1"; shift
  cmake -S "$repo_root" -B "$dir" -G Ninja "$@" >/dev/null
}
