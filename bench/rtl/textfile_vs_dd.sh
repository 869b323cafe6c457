#!/bin/sh
# Writes 1,000,000 lines of 90 bytes + CR LF through TextFile (bench_rtl) and
# the same number of bytes with dd bs=1M, into a folder on local disk, and
# prints both rates. Neither run syncs: both measure writing into the page
# cache, which is what the export does until the file is closed.
#
#   bench/rtl/textfile_vs_dd.sh BUILD_DIR [FOLDER]
set -eu
build=${1:?usage: textfile_vs_dd.sh BUILD_DIR [FOLDER]}
dir=${2:-${TMPDIR:-/tmp}}
bytes=$((1000000 * 92))
out="$dir/bench_rtl_dd.$$"
src="$dir/bench_rtl_src.$$"
trap 'rm -f "$out" "$src"' EXIT

BENCH_DIR="$dir" "$build/bin/bench_rtl" --benchmark_filter=BM_TextFileMillionLines \
  --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

# dd copies from a file already in the page cache, so it measures writing only.
head -c "$bytes" /dev/zero | tr '\0' 'x' >"$src"
best=
for i in 1 2 3 4 5; do
  start=$(date +%s%N)
  dd if="$src" of="$out" bs=1M status=none
  end=$(date +%s%N)
  ns=$((end - start))
  if [ -z "$best" ] || [ "$ns" -lt "$best" ]; then best=$ns; fi
  rm -f "$out"
done
echo "dd bs=1M: $bytes bytes, best of 5: $((best / 1000000)) ms," \
  "$((bytes * 1000 / best)) MB/s"
