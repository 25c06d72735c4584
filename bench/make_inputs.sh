#!/usr/bin/env bash
# make_inputs.sh - makes the benchmark inputs in bench/out/ (git-ignored) from synthetic
# signals. Nothing is downloaded; every file comes from a sox tone plus pink noise.
#
# Usage: bench/make_inputs.sh [--force] [--long]
#   Files that already exist are kept unless --force is given. Needs sox, lame, python3.
#   --long also makes cbr_3600s.wav and cbr_10800s.wav (1 and 3 hours, 58 and 173 MB; the
#   3-hour one takes a few minutes and 1.9 GB of temporary space), for the memory-by-length
#   and seek benchmarks.
#
# The signal of every input: sox -R (fixed noise seed) -D (no dither), 44100 Hz stereo
# 16-bit, 440 Hz left / 660 Hz right mixed with pink noise, normalised to -3 dBFS.
#
#   sfx_0.5s.wav    22050 samples (0.5 s), lame -b 128 --cbr -m j, WAVE tag 0x55 with fact
#   cbr_60s.wav     2646000 samples (60 s), the same encoding
#   cbr_600s.wav    26460000 samples (10 min), the same encoding
#   cbr_3600s.wav, cbr_10800s.wav  1 and 3 hours, the same encoding (only with --long)
#   vbr_60s.wav     2646000 samples, lame -V 4 -m j; nAvgBytesPerSec 0, nBlockSize 0
#   <name>.mp3      the "data" payload of <name>.wav on its own (the raw MP3 stream)
#   pcm_<dur>.wav   the sox source of sfx/cbr_60s/cbr_600s as a canonical 16-bit PCM WAVE
#
# The MP3 WAVE files are wrapped by tests/fixtures/wavewrap.py exactly like the test
# fixtures: a 30-byte MPEGLAYER3WAVEFORMAT (nBlockAlign 1, cbSize 12, wID 1, fdwFlags from
# the padding bits, nBlockSize 144*bitrate/rate, nCodecDelay 1393), a "fact" chunk with the
# source sample count, then "data" holding lame's whole output (Info/Xing + LAME tag).
set -euo pipefail
export LC_ALL=C

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/.." && pwd)
out=$here/out
wrap=(python3 "$repo/tests/fixtures/wavewrap.py")
force=0
long=0
for arg in "$@"; do
  case "$arg" in
    --force) force=1 ;;
    --long) long=1 ;;
    *) echo "usage: bench/make_inputs.sh [--force] [--long]" >&2; exit 64 ;;
  esac
done

for t in sox lame python3; do
  command -v "$t" >/dev/null || { echo "make_inputs.sh: $t not found" >&2; exit 1; }
done
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

LAME=(lame --quiet --nohist -q 2 --resample 44.1 -m j)
RATE=44100

# source NAME SAMPLES -> $tmp/NAME.wav
source_wav() {
  sox -R -D -r $RATE -c 2 -n -b 16 -e signed-integer "$tmp/$1.wav" \
    synth "$2s" sine 440 sine 660 synth "$2s" pinknoise mix gain -n -3
}

# mp3_input NAME SAMPLES cbr|vbr : the MP3 WAVE, its raw stream, and (cbr) the PCM WAVE
mp3_input() {
  local name=$1 n=$2 kind=$3
  if [ $force = 0 ] && [ -s "$out/$name.wav" ] && [ -s "$out/$name.mp3" ]; then
    return
  fi
  source_wav "$name" "$n"
  if [ "$kind" = cbr ]; then
    "${LAME[@]}" -b 128 --cbr "$tmp/$name.wav" "$tmp/$name.mp3"
    "${wrap[@]}" mp3wav "$tmp/$name.tag.wav" "$tmp/$name.mp3" --channels 2 --rate $RATE \
      --avg $((128000 / 8)) --block-size $((144 * 128000 / RATE)) --fact "$n"
  else
    "${LAME[@]}" -V 4 "$tmp/$name.wav" "$tmp/$name.mp3"
    "${wrap[@]}" mp3wav "$tmp/$name.tag.wav" "$tmp/$name.mp3" --channels 2 --rate $RATE \
      --avg 0 --block-size 0 --fact "$n"
  fi
  mv "$tmp/$name.mp3" "$out/$name.mp3"
  mv "$tmp/$name.tag.wav" "$out/$name.wav"
  echo "made $name.wav ($(stat -c %s "$out/$name.wav") bytes) and $name.mp3"
}

# pcm_input NAME SAMPLES : the same signal as a canonical PCM WAVE (44-byte header)
pcm_input() {
  local name=$1 n=$2
  if [ $force = 0 ] && [ -s "$out/$name.wav" ]; then
    return
  fi
  sox -R -D -r $RATE -c 2 -n -b 16 -e signed-integer -t s16 "$tmp/$name.raw" \
    synth "${n}s" sine 440 sine 660 synth "${n}s" pinknoise mix gain -n -3
  "${wrap[@]}" pcmwav "$out/$name.wav" "$tmp/$name.raw" --channels 2 --rate $RATE
  echo "made $name.wav ($(stat -c %s "$out/$name.wav") bytes)"
}

mp3_input sfx_0.5s 22050 cbr
mp3_input cbr_60s 2646000 cbr
mp3_input cbr_600s 26460000 cbr
mp3_input vbr_60s 2646000 vbr
if [ $long = 1 ]; then
  mp3_input cbr_3600s 158760000 cbr
  mp3_input cbr_10800s 476280000 cbr
fi
pcm_input pcm_0.5s 22050
pcm_input pcm_60s 2646000
pcm_input pcm_600s 26460000

{
  echo "# made by bench/make_inputs.sh with: $(sox --version 2>&1 | sed 's/^sox: *//')," \
    "$(lame --version | head -1)"
  (cd "$out" && stat -c '%n %s' sfx_0.5s.wav cbr_60s.wav cbr_600s.wav vbr_60s.wav \
    pcm_0.5s.wav pcm_60s.wav pcm_600s.wav)
} >"$out/inputs.txt"
