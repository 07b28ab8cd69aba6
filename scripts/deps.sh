#!/usr/bin/env bash
# Installs the Debian 12 packages the build and tests need (apt-get as root; otherwise prints the line).
set -euo pipefail
PKGS=(build-essential cmake ninja-build pkg-config libwxgtk3.2-dev libgtk-3-dev libraw-dev libexiv2-dev
      libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth xdotool xclip x11-apps x11-utils openbox libimage-exiftool-perl
      imagemagick time python3
      dpkg-dev file desktop-file-utils appstream shared-mime-info libglib2.0-bin xdg-utils groff-base
      libjpeg-dev libtiff-dev libpng-dev libopenexr-dev libtiff-tools parallel)
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -eq 0 ]; then
  echo "Installing: ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "Missing packages. Run as root:"
  echo "  sudo apt-get install -y ${missing[*]}"
  exit 1
fi
