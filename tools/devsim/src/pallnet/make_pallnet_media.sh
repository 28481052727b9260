#!/bin/sh
# Makes the recordings a simulated Pallnet-family device serves:
#   make_pallnet_media.sh DIR [CHANNELS] [SECONDS] [BASE_EPOCH]
# Per channel a normal and an alarm recording (352x288, 25 fps, H.264 with
# a key frame every second, A-law audio, Matroska dated at its start) with a
# coloured area telling the channel apart, and one JPEG picture; tone files
# (A-law and mu-law) for talk; per channel a live stream (chN_live.mkv).
# DIR/index.txt lists
# "channel kind start end size file" (epoch seconds, bytes).
set -eu
dir=$1
channels=${2:-4}
seconds=${3:-10}
base=${4:-1325473445} # 2012-01-02 03:04:05 UTC
mkdir -p "$dir"
: > "$dir/index.txt"
colours="red green blue yellow magenta cyan white orange"
ch=0
while [ "$ch" -lt "$channels" ]; do
  colour=$(echo $colours | cut -d' ' -f$((ch % 8 + 1)))
  for kind in 0 1; do
    start=$((base + ch * 3600 + kind * 600))
    end=$((start + seconds))
    stamp=$(date -u -d "@$start" +%Y-%m-%dT%H:%M:%SZ)
    file="$dir/ch${ch}_k${kind}.mkv"
    ffmpeg -loglevel error -y -f lavfi -i "testsrc=size=352x288:rate=25" \
      -f lavfi -i "sine=frequency=$((400 + ch * 100)):sample_rate=8000" -t "$seconds" \
      -vf "drawbox=x=0:y=0:w=96:h=96:color=$colour:t=fill" \
      -c:v libx264 -preset ultrafast -g 25 -bf 0 -pix_fmt yuv420p -c:a pcm_alaw \
      -metadata creation_time="$stamp" -f matroska "$file"
    echo "$ch $kind $start $end $(stat -c %s "$file") $file" >> "$dir/index.txt"
  done
  # The live stream: the normal recording's packets as a live Matroska
  # stream (unknown sizes).
  stamp=$(date -u -d "@$((base + ch * 3600))" +%Y-%m-%dT%H:%M:%SZ)
  ffmpeg -loglevel error -y -i "$dir/ch${ch}_k0.mkv" -map 0 -c copy -live 1 \
    -metadata creation_time="$stamp" -f matroska "$dir/ch${ch}_live.mkv"
  start=$((base + ch * 3600 + 1200))
  file="$dir/ch${ch}_pic.jpg"
  ffmpeg -loglevel error -y -f lavfi -i "testsrc=size=352x288:rate=1" \
    -vf "drawbox=x=0:y=0:w=96:h=96:color=$colour:t=fill" -frames:v 1 "$file"
  echo "$ch 4 $start $start $(stat -c %s "$file") $file" >> "$dir/index.txt"
  ch=$((ch + 1))
done
ffmpeg -loglevel error -y -f lavfi -i "sine=frequency=1000:sample_rate=8000" -t 2 -f alaw "$dir/tone.alaw"
ffmpeg -loglevel error -y -f lavfi -i "sine=frequency=1000:sample_rate=8000" -t 2 -f mulaw "$dir/tone.mulaw"
