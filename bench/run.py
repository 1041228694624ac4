"""Runs every benchmark in turn with this interpreter: python bench/run.py [--rows N]"""

import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPTS = ["bench_csv_read.py", "bench_read_files.py", "bench_csv_chunks.py", "bench_chunk_memory.py", "bench_csv_write.py", "bench_ops_1.py", "bench_ops_2.py", "bench_peers.py",
           "bench_storage.py", "bench_from_dict.py", "bench_arrow.py"]

if __name__ == "__main__":
    for script in SCRIPTS:
        print(f"\n### {script}", flush=True)
        subprocess.run([sys.executable, os.path.join(HERE, script), *sys.argv[1:]], check=True)
