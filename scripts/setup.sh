#!/usr/bin/env bash
# Installs every Debian package the suite needs to build, run and test.
# Quick when everything is present: apt is only touched for missing packages.
#   scripts/setup.sh          build, run and test
#   scripts/setup.sh --fuzz   and clang with libFuzzer for scripts/fuzz.sh
set -euo pipefail

PACKAGES=(
  # toolchain
  g++ cmake ninja-build ccache pkg-config git python3
  # GUI, threads, settings, sockets, SQL
  qt6-base-dev qt6-base-dev-tools libqt6sql6-sqlite libgl-dev
  # the backup program's index database
  libsqlite3-dev
  # microphone, alarm sounds
  qt6-multimedia-dev
  # XML, zip, TLS
  libtinyxml2-dev zlib1g-dev libminizip-dev libssl-dev openssl
  # video decoding and scaling
  libavcodec-dev libavutil-dev libswscale-dev libavformat-dev
  # sound devices
  libasound2-dev
  # tests, fixtures, benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth ffmpeg sqlite3
  libxml2-utils curl python3-cryptography
  # desktop-file-validate: the start-with-the-desktop entry of the settings page
  desktop-file-utils
  # reference ADPCM coder the speech-codec tests load at run time
  libspandsp2
  # spoken test sentences for the talk tests, and their resampling
  espeak-ng sox
  # the program under Xvfb in the end-to-end tests: X11 platform plug-in,
  # window lookup and clicks, window information
  qt6-qpa-plugins xdotool x11-utils
  gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  gstreamer1.0-plugins-bad gstreamer1.0-libav gstreamer1.0-plugins-ugly
  python3-gi gir1.2-gst-rtsp-server-1.0
)
if [[ "${1:-}" == "--fuzz" ]]; then
  # clang and its libFuzzer and sanitizer runtimes
  PACKAGES+=(clang libclang-rt-14-dev)
fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

SUDO=""
if [[ $(id -u) -ne 0 ]]; then
  SUDO="sudo"
fi
echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
