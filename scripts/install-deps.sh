#!/usr/bin/env bash
# Installs the Debian packages the project needs, and only those that are missing.
# Runs as root on a fresh machine (or through sudo when one is available).
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config ccache
  libgtest-dev libgmock-dev libbenchmark-dev
  libsqlite3-dev
  # the platform's cryptographic primitives (password hashing, random salts)
  libssl-dev
  libfreetype-dev fonts-dejavu-core fonts-liberation2 fonts-urw-base35
  libuemf-dev
  libcairo2-dev
  libpoppler-cpp-dev
  libpng-dev libjpeg62-turbo-dev
  # The user-interface stand-in's on-screen back end, and the X server and
  # input tool of its test.
  libx11-dev xvfb xdotool
  libcli11-dev nlohmann-json3-dev
  # colour science of the table generator (tools/gentables): sRGB to CIELAB, ΔE2000
  liblcms2-dev
  clang libclang-rt-14-dev
  # The formatter of `make format-check` (the version .clang-format is written for).
  clang-format
  g++-mingw-w64-i686 mingw-w64-i686-dev binutils-mingw-w64-i686
  # PDF rasterisers compared by bench/pdf_raster_bench and the reference of
  # bench/xlprint_vs_gs_bench; libmupdf-dev is a static library that declares
  # none of the development packages it links against, hence the list after it.
  libmupdf-dev libmujs-dev libgumbo-dev libjbig2dec0-dev libopenjp2-7-dev libharfbuzz-dev
  libgs-dev ghostscript
  # The IPP Everywhere Printer Application; a real CUPS, ipptool's suites and
  # curl (its web pages) for its tests.
  libpappl-dev cups cups-client cups-ipp-utils curl
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all ${#packages[@]} packages present"
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
echo "install-deps: done"
