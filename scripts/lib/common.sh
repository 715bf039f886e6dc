# Shared by the scripts: paths, the package list and the idempotent install.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD_ROOT="${KYX_BUILD_ROOT:-$ROOT/build}"
JOBS="${KYX_JOBS:-$(nproc)}"

# Debian 12 packages the build, the tests and the tools need.
KYX_PACKAGES=(
  cmake ninja-build g++ clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libssl-dev nlohmann-json3-dev libcli11-dev
  iproute2 util-linux
  qt6-base-dev fonts-dejavu-core
  xvfb xdotool x11-utils imagemagick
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
