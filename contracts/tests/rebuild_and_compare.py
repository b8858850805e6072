#!/usr/bin/env python3
"""Builds contract modules a second time and checks that the bytes come out the same.

    rebuild_and_compare.py BUILD_DIR MODULE...     (MODULE relative to BUILD_DIR, e.g. wasm/x.wasm)

Every contract key depends on the exact bytes of a module, so the same sources must give the
same module in any build. This replays the build's own commands for each module (as ninja
lists them) with the build directory replaced by a fresh one, then compares the results.
"""
import concurrent.futures
import os
import subprocess
import sys
import tempfile


def commands_for(build_dir, target):
    listing = subprocess.run(["ninja", "-C", build_dir, "-t", "commands", target],
                             check=True, capture_output=True, text=True).stdout
    return [line for line in listing.splitlines() if line.strip()]


def run(command):
    result = subprocess.run(command, shell=True, capture_output=True, text=True)
    if result.returncode != 0:
        raise RuntimeError(f"{command}\n{result.stdout}{result.stderr}")


def main():
    build_dir = os.path.realpath(sys.argv[1])
    modules = sys.argv[2:]
    with tempfile.TemporaryDirectory(prefix="kestrune-rebuild-") as second:
        # The same directory layout, empty, under another path.
        for directory, _, _ in os.walk(build_dir):
            os.makedirs(os.path.join(second, os.path.relpath(directory, build_dir)), exist_ok=True)
        # The modules share the objects of the libraries they link: each command runs once,
        # every compile before the links that take its object.
        commands = []
        for module in modules:
            for command in commands_for(build_dir, module):
                command = command.replace(build_dir, second)
                if command not in commands:
                    commands.append(command)
        compiles = [c for c in commands if "wasm-ld" not in c]
        links = [c for c in commands if "wasm-ld" in c]
        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            list(pool.map(run, compiles))
        for command in links:
            run(command)
        different = []
        for module in modules:
            with open(os.path.join(build_dir, module), "rb") as first_file, \
                 open(os.path.join(second, module), "rb") as second_file:
                first, again = first_file.read(), second_file.read()
            print(f"{module}: {len(first)} bytes, second build {len(again)} bytes, "
                  f"{'identical' if first == again else 'DIFFERENT'}")
            if first != again:
                different.append(module)
        if different:
            print("not reproducible: " + ", ".join(different))
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
