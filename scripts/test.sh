#!/usr/bin/env bash
# Installs what is missing, builds and runs every test.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/setup.sh"
"$here/scripts/build.sh"
cd "${VANTREL_BUILD_DIR:-$here/build}"
ctest --output-on-failure -j "$(nproc)" "$@"

# CI installs the package the tests built, runs the installed program, and removes it again.
if [ "${CI:-}" = "true" ] && [ "$#" -eq 0 ]; then
  sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  deb="$(ls "$PWD"/vantrel_*.deb)"
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "$deb" >/dev/null
  trap 'DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get remove -y -qq vantrel >/dev/null' EXIT
  installed="$(/usr/bin/vantrel --version)"
  [ "$installed" = "Vantrel $(sed -n 's/^project(Vantrel VERSION \([^ ]*\).*/\1/p' "$here/CMakeLists.txt")" ] || {
    echo "the installed vantrel says: $installed" >&2
    exit 1
  }
  echo "installed package: $installed"
fi
