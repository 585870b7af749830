#!/usr/bin/python3
"""The serial share of a whole run: the time the calling thread works outside
the thread pool's parallel loops while the other threads wait.

  bench/serial_share.py [DECK] [THREADS] [REPEATS]   (default bench/ortho_cu.deck, 2, 1)

Runs the benchmark runner (TALVO_BUILD, default build/, talvo_bench built
first) under `perf record` (Debian's linux-perf) with call graphs, 499
samples per second of processor time on each thread, and sorts the samples:
those of the calling thread whose call chain passes through ThreadPool::run
(its share of the parallel parts) or not (serial), and those of the other
threads (parallel).  With S the serial and P the parallel samples, at T
threads the run takes at least S + P / T on otherwise idle processors; the
serial share is S / (S + P / T), printed with the functions that take the
serial samples.  It depends far less on the load of a shared machine than a
wall time does.  TALVO_SIMD is passed on.
"""
import collections
import os
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RATE = 499


def build_dir():
    build = os.environ.get("TALVO_BUILD")
    if build:
        return os.path.abspath(build)
    build = os.path.join(ROOT, "build")
    subprocess.run(["cmake", "-S", ROOT, "-B", build, "-DCMAKE_BUILD_TYPE=RelWithDebInfo"], check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build, "-j2", "--target", "talvo_bench"], check=True,
                   stdout=subprocess.DEVNULL)
    return build


def samples_of(data):
    """(thread id, [frame names, leaf first]) of every sample."""
    text = subprocess.run(["perf", "script", "-i", data, "-F", "tid,ip,sym"], capture_output=True,
                          text=True, check=True).stdout
    out, current = [], None
    for line in text.splitlines():
        if not line.strip():
            if current:
                out.append(current)
            current = None
        elif not line[0].isspace() or current is None:
            current = (int(line.split()[0]), [])
        else:
            parts = line.split(None, 1)
            current[1].append(parts[1] if len(parts) > 1 else "?")
    if current:
        out.append(current)
    return out


def in_pool(stack):
    return any("ThreadPool::run" in f or "ThreadPool::take_parts" in f for f in stack)


def one_run(bench, deck, threads, data):
    env = dict(os.environ, TALVO_THREADS=str(threads))
    with open(deck) as stdin:
        subprocess.run(["perf", "record", "-q", "-F", str(RATE), "--call-graph", "dwarf,16384", "-o", data,
                        bench, "-q"], stdin=stdin, env=env, cwd=ROOT, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    samples = samples_of(data)
    main = min(tid for tid, _ in samples)
    serial, parallel = collections.Counter(), 0
    for tid, stack in samples:
        if tid == main and not in_pool(stack):
            serial[next((f for f in stack if "talvo::" in f), stack[0] if stack else "?")[:100]] += 1
        else:
            parallel += 1
    return serial, parallel


def main():
    deck = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "bench/ortho_cu.deck"))
    threads = int(sys.argv[2]) if len(sys.argv) > 2 else 2
    repeats = int(sys.argv[3]) if len(sys.argv) > 3 else 1
    bench = os.path.join(build_dir(), "talvo_bench")
    with tempfile.TemporaryDirectory() as work:
        for r in range(repeats):
            serial, parallel = one_run(bench, deck, threads, os.path.join(work, "perf.data"))
            s = sum(serial.values())
            least = s + parallel / threads
            print(f"{os.path.basename(deck)}, {threads} threads, run {r + 1}: serial {s / RATE:.3f} s, "
                  f"parallel {parallel / RATE:.3f} s of processor time; at least {least / RATE:.3f} s "
                  f"of wall time, serial share {100.0 * s / least:.1f} %")
            for name, n in serial.most_common(6):
                print(f"  {n / RATE:7.3f} s  {name}")


if __name__ == "__main__":
    main()
