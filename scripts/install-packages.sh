#!/usr/bin/env bash
# Installs the Debian packages that are missing on this machine.
#
#   scripts/install-packages.sh           what the programs need to build and run
#   scripts/install-packages.sh --tests   that, and what the test suite, the sanitizer and
#                                          fuzz builds and the job-runner checks need (with
#                                          ninja and ccache, which run_tests.sh uses, and
#                                          chromium, the browser of the HTML page's tests,
#                                          and pandas, for Result.to_pandas of the Python module,
#                                          and gemmi's Python module, the anchor of bench/, and
#                                          perf, the profiler of bench/serial_share.py)
#
# Nothing is installed when everything is there already.  Installing needs
# root (or sudo).
set -euo pipefail

build=(cmake g++ make pkgconf ghostscript
       gemmi-dev tao-pegtl-dev libstb-dev zlib1g-dev
       libhwy-dev liblapacke-dev libgsl-dev libeigen3-dev nlohmann-json3-dev libcli11-dev libssl-dev parallel
       python3-dev python3-numpy python3-pybind11 pybind11-dev)
tests=(libgtest-dev clang-14 libclang-rt-14-dev slurm-wlm munge ninja-build ccache chromium python3-pandas python3-gemmi
       python3-matplotlib jupyter-nbconvert python3-ipykernel linux-perf)

case "${1-}" in
  "") want=("${build[@]}") ;;
  --tests) want=("${build[@]}" "${tests[@]}") ;;
  *) echo "usage: $0 [--tests]" >&2; exit 2 ;;
esac

missing=()
for p in "${want[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}" >&2
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
