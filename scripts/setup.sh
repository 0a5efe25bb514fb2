#!/usr/bin/env bash
# Installs the Debian packages Vantrel builds with, only those that are missing.
set -euo pipefail

packages=(
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev qcoro-qt6-dev qtkeychain-qt6-dev
  cmake ninja-build g++ zstd desktop-file-utils dbus-daemon libssl-dev
  openssl appstream dpkg-dev lintian
  qt6-l10n-tools qt6-tools-dev qt6-translations-l10n
  libpoppler-qt6-dev qt6-image-formats-plugins
)
if [ "${1:-}" = "--with-screens" ]; then
  packages+=(xvfb)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  sudo=(sudo)
fi
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
