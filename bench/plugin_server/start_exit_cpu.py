#!/usr/bin/env python3
"""CPU, wall time and peak RSS of a plug-in that starts, writes its handshake
and exits at once on end of input, averaged over N runs.

    bench/plugin_server/start_exit_cpu.py build/bin/cairn-provider-ossel [N]
"""
import os
import resource
import subprocess
import sys
import time

binary = sys.argv[1]
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 100
env = dict(os.environ, CAIRN_PLUGIN_MAGIC_COOKIE="4b1d7c2e-cairn-plugin")
before = resource.getrusage(resource.RUSAGE_CHILDREN)
start = time.time()
for _ in range(runs):
    subprocess.run([binary], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, env=env,
                   check=True)
wall = time.time() - start
after = resource.getrusage(resource.RUSAGE_CHILDREN)
cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
print(f"{binary}: start, handshake and exit: cpu {cpu / runs * 1000:.2f} ms, "
      f"wall {wall / runs * 1000:.2f} ms, peak rss {after.ru_maxrss / 1024:.1f} MB ({runs} runs)")
