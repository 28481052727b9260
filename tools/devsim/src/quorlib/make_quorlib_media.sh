#!/bin/sh
# Makes the recordings a simulated Quorlib-family device serves:
#   make_quorlib_media.sh DIR [CHANNELS] [SECONDS]
# Per channel and kind 0..3 (normal, alarm, motion, manual) a recording as
# the device keeps it: chC_kK.h264 (352x288, 25 fps, H.264 Annex-B, a key
# frame with parameter sets every second, no B-frames) and chC_kK.alaw
# (8000 Hz A-law), a coloured area telling the channel apart (moved by the kind); one JPEG per
# channel (chC_pic.jpg); the talk tone tone.alaw. The device frames them
# itself: one message per access unit, 640 audio bytes after every second
# picture.
set -eu
dir=$1
channels=${2:-4}
seconds=${3:-10}
mkdir -p "$dir"
colours="red green blue yellow magenta cyan white orange"
frames=$((seconds * 25))
ch=0
while [ "$ch" -lt "$channels" ]; do
  colour=$(echo $colours | cut -d' ' -f$((ch % 8 + 1)))
  for kind in 0 1 2 3; do
    base="$dir/ch${ch}_k${kind}"
    ffmpeg -nostdin -loglevel error -y -f lavfi -i "testsrc=size=352x288:rate=25" \
      -vf "drawbox=x=$((kind * 8)):y=0:w=96:h=96:color=$colour:t=fill" \
      -frames:v "$frames" -c:v libx264 -preset ultrafast -g 25 -keyint_min 25 -sc_threshold 0 -bf 0 \
      -threads 1 -pix_fmt yuv420p -bsf:v dump_extra -f h264 "$base.h264"
    ffmpeg -nostdin -loglevel error -y -f lavfi \
      -i "sine=frequency=$((400 + ch * 100 + kind * 25)):sample_rate=8000" -t "$seconds" \
      -f alaw "$base.alaw"
  done
  ffmpeg -nostdin -loglevel error -y -f lavfi -i "testsrc=size=352x288:rate=1" \
    -vf "drawbox=x=0:y=0:w=96:h=96:color=$colour:t=fill" -frames:v 1 "$dir/ch${ch}_pic.jpg"
  ch=$((ch + 1))
done
ffmpeg -nostdin -loglevel error -y -f lavfi -i "sine=frequency=1000:sample_rate=8000" -t 2 \
  -f alaw "$dir/tone.alaw"
