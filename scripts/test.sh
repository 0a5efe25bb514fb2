#!/usr/bin/env bash
# Installs what is missing, builds and runs every test: in the normal build, then again in a
# Debug build with AddressSanitizer and UndefinedBehaviorSanitizer (VANTREL_SANITIZE=0 skips
# that one). Arguments go to both ctest runs.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/setup.sh"
"$here/scripts/build.sh"
cd "${VANTREL_BUILD_DIR:-$here/build}"
ctest --output-on-failure -j "$(nproc)" "$@"

if [ "${VANTREL_SANITIZE:-1}" != "0" ]; then
  # Every program of that build is sanitized, and the children the tests start (the stand-in,
  # the app, helpers) inherit these settings. Leaks are not checked: see
  # docs/ARCHITECTURE.md, "Sanitizers".
  export ASAN_OPTIONS="detect_leaks=0:halt_on_error=1:abort_on_error=0:check_initialization_order=1:strict_init_order=1:detect_stack_use_after_return=0"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
  sanitized="${VANTREL_SANITIZE_BUILD_DIR:-$here/build-asan}"
  werror=OFF
  [ "${CI:-}" = "true" ] && werror=ON
  cmake -S "$here" -B "$sanitized" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVANTREL_SANITIZE=ON \
    -DVANTREL_WERROR="$werror" >/dev/null
  cmake --build "$sanitized"
  # The package and install checks are the normal build's; here only the suites and rules.
  (cd "$sanitized" && ctest --output-on-failure -j "$(nproc)" -E '^(package|install|appstream)$' "$@")
fi

# CI installs the package the tests built, runs the installed program, and removes it again.
if [ "${CI:-}" = "true" ] && [ "$#" -eq 0 ]; then
  sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  deb="$(ls "${VANTREL_BUILD_DIR:-$here/build}"/vantrel_*.deb)"
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "$deb" >/dev/null
  trap 'DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get remove -y -qq vantrel >/dev/null' EXIT
  installed="$(/usr/bin/vantrel --version)"
  [ "$installed" = "Vantrel $(sed -n 's/^project(Vantrel VERSION \([^ ]*\).*/\1/p' "$here/CMakeLists.txt")" ] || {
    echo "the installed vantrel says: $installed" >&2
    exit 1
  }
  echo "installed package: $installed"
fi
