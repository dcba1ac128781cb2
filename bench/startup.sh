#!/usr/bin/env bash
# Start-up cost of the command line: `cobaltix-cli identify` on the demo simulation against
# `sg_sat_identify --version` (a small C program of the same trade) and /bin/true, timed by
# hyperfine, then the ratios of the medians. The goal: identify within 1.5x of sg_sat_identify.
#
# usage: bench/startup.sh [PATH/TO/cobaltix-cli] [RUNS]   (default build/bin/cobaltix-cli, 300)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cli=${1:-$root/build/bin/cobaltix-cli}
runs=${2:-300}

missing=()
command -v hyperfine >/dev/null || missing+=("hyperfine (Debian package hyperfine)")
command -v sg_sat_identify >/dev/null || missing+=("sg_sat_identify (Debian package sg3-utils)")
command -v python3 >/dev/null || missing+=("python3 (Debian package python3)")
[ -x "$cli" ] || missing+=("$cli (build it: cmake --build build --target cobaltix-cli)")
if [ ${#missing[@]} -gt 0 ]; then
  printf 'startup.sh: missing %s\n' "${missing[@]}" >&2
  exit 2
fi

# Set for all three commands, so that the identify line times the program and not env(1).
export COBALTIX_SIMULATION=$root/examples/simulation/demo.ini
"$cli" identify /dev/sdb >/dev/null

results=$(mktemp)
trap 'rm -f "$results"' EXIT
hyperfine --shell=none --warmup 20 --runs "$runs" --export-json "$results" \
  "$cli identify /dev/sdb" "sg_sat_identify --version" "/bin/true"

python3 - "$results" <<'PY'
import json
import sys

results = json.load(open(sys.argv[1]))["results"]
wall = [r["median"] * 1000 for r in results]
# Processor time (user + system, means) barely depends on what else runs on the machine; wall
# time on a busy machine is mostly waiting for a processor.
cpu = [(r["user"] + r["system"]) * 1000 for r in results]
names = ["identify", "sg_sat_identify --version", "/bin/true"]
print()
print(f"{'':27}{'wall ms (median)':>18}{'cpu ms (mean)':>16}")
for name, w, c in zip(names, wall, cpu):
    print(f"{name:27}{w:18.2f}{c:16.2f}")
print(f"identify / sg_sat_identify --version: wall {wall[0] / wall[1]:.2f}x, cpu {cpu[0] / cpu[1]:.2f}x  (goal 1.5x)")
print(f"identify / /bin/true:                 wall {wall[0] / wall[2]:.2f}x, cpu {cpu[0] / cpu[2]:.2f}x")
print(f"sg_sat_identify --version / /bin/true: wall {wall[1] / wall[2]:.2f}x, cpu {cpu[1] / cpu[2]:.2f}x")
PY
