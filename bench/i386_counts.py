#!/usr/bin/env python3
"""i386 cost of each decoder per output byte, under qemu-i386.

    i386_counts.py --emulator qemu-i386 --bench build/bench/lzma_bench32 \
        [--plugins build/bench/i386-counters] stream.lzma...

First checks that our decoder and LzmaDec agree on every stream (the
bench's own timing run, once). With the plugins (insncount.so, brsim.so)
it then runs `--count DECODER 0` and `--count DECODER 1` for each decoder
under both plugins and prints the differences divided by the output length:
instructions, conditional jumps and simulated mispredicts per byte. The
counts are deterministic, so one run of each is enough.
"""
import argparse
import concurrent.futures
import os
import re
import subprocess
import sys

DECODERS = ("ours", "LzmaDec")
PLUGINS = ("insncount.so", "brsim.so")


def check(args, stream):
    """Output length after both decoders agree; exits on a difference."""
    run = subprocess.run([args.emulator, args.bench, "--runs", "1", stream],
                         capture_output=True, text=True)
    sys.stderr.write(run.stderr)
    if run.returncode != 0:
        sys.exit(f"{stream}: the decoders disagree or fail (exit {run.returncode})")
    found = re.search(r"\((\d+) bytes out", run.stdout)
    if not found:
        sys.exit(f"{stream}: no output length in {run.stdout!r}")
    return int(found.group(1))


def counts(args, decoder, times, stream):
    """(instructions, jcc, mispredicts) of one counting run."""
    command = [args.emulator]
    for plugin in PLUGINS:
        command += ["-plugin", os.path.join(args.plugins, plugin)]
    command += ["-d", "plugin", args.bench, "--count", decoder, str(times), stream]
    run = subprocess.run(command, capture_output=True, text=True)
    if run.returncode != 0:
        sys.exit(f"{' '.join(command)}: exit {run.returncode}\n{run.stderr}")
    insns = re.search(r"insns (\d+)", run.stderr)
    branches = re.search(r"jcc (\d+) taken \d+ miss (\d+)", run.stderr)
    if not insns or not branches:
        sys.exit(f"{' '.join(command)}: no plugin output in {run.stderr!r}")
    return int(insns.group(1)), int(branches.group(1)), int(branches.group(2))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--emulator", required=True)
    parser.add_argument("--bench", required=True)
    parser.add_argument("--plugins", help="directory of insncount.so and brsim.so")
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("streams", nargs="+")
    args = parser.parse_args()

    lengths = {stream: check(args, stream) for stream in args.streams}
    if not args.plugins:
        print("decoders agree; no counting plugins given")
        return
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        jobs = {(s, d, k): pool.submit(counts, args, d, k, s)
                for s in args.streams for d in DECODERS for k in (0, 1)}
        print("| stream | decoder | insn/B | jcc/B | mispredicts/B |")
        print("|---|---|---|---|---|")
        for stream in args.streams:
            for decoder in DECODERS:
                base = jobs[(stream, decoder, 0)].result()
                one = jobs[(stream, decoder, 1)].result()
                per_byte = [(b - a) / lengths[stream] for a, b in zip(base, one)]
                if min(per_byte) < 0:
                    sys.exit(f"{stream}: {decoder} counts less with a decode than without")
                print(f"| {os.path.basename(stream)} | {decoder} | {per_byte[0]:.1f} | "
                      f"{per_byte[1]:.2f} | {per_byte[2]:.2f} |")


if __name__ == "__main__":
    main()
