# Shared by the scripts: paths, the package list and the idempotent install.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD_ROOT="${KYX_BUILD_ROOT:-$ROOT/build}"
JOBS="${KYX_JOBS:-$(nproc)}"
# Checked before anything runs: cmake answers a bad number with its whole usage.
if ! [[ "$JOBS" =~ ^[1-9][0-9]{0,3}$ ]]; then
  echo "scripts/${0##*/}: KYX_JOBS must be a whole number from 1 to 9999, not '$JOBS'" >&2
  exit 2
fi

# Debian 12 packages the build, the tests and the tools need.
KYX_PACKAGES=(
  cmake ninja-build g++ clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libssl-dev nlohmann-json3-dev libcli11-dev
  iproute2 util-linux
  qt6-base-dev fonts-dejavu-core
  xvfb xdotool x11-utils imagemagick openbox
)

# Installs with apt-get only the packages that are missing; does nothing when
# all are present.
install_missing() {
  local missing=()
  local pkg
  for pkg in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$pkg")
    fi
  done
  if [ ${#missing[@]} -eq 0 ]; then
    return 0
  fi
  echo "Installing missing packages: ${missing[*]}"
  local sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# configure_build <name> [cmake options...]: configures $BUILD_ROOT/<name> and builds it.
configure_build() {
  local name="$1"
  shift
  cmake -S "$ROOT" -B "$BUILD_ROOT/$name" -G Ninja "$@" >/dev/null
  cmake --build "$BUILD_ROOT/$name" -j "$JOBS"
}

# configure_release: configures and builds $BUILD_ROOT/release, with the same
# options for every script that uses it, so that none rebuilds what another
# built.
configure_release() {
  configure_build release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKYX_WERROR=ON
}

# private_runtime_dir: when XDG_RUNTIME_DIR is unset, gives the tool a runtime
# folder of the user's own (mode 0700, owned by the user, no symbolic link),
# kept across runs, so that Qt finds one and the log and the help file have a
# fixed place: ${TMPDIR:-/tmp}/kyx-runtime-<uid>. Exports it. (The lock is not
# there: it lives in /tmp/kyx-upgrade-<uid>, whatever XDG_RUNTIME_DIR says.)
private_runtime_dir() {
  [ -n "${XDG_RUNTIME_DIR:-}" ] && return 0
  local dir="${TMPDIR:-/tmp}/kyx-runtime-$(id -u)"
  mkdir -p -m 700 "$dir"
  if [ -L "$dir" ] || [ ! -d "$dir" ] || [ ! -O "$dir" ]; then
    echo "$dir is not a folder of this user's own: remove it or set XDG_RUNTIME_DIR" >&2
    exit 1
  fi
  chmod 700 "$dir"
  export XDG_RUNTIME_DIR="$dir"
}
