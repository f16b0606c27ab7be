"""The record of the side-by-side jobs: every figure that runs Tessaly and other tools on the same task
writes one record per side and network, and chart.py draws whatever records the run left.

The records are the lines of RUN_DIR/side-by-side.jsonl, one JSON object each:

  {"job": "mend, 1 GiB damaged in three places",  the task; every side of it names it alike
   "network": "loopback",                          where it ran: "loopback" or a far link ("50 ms")
   "side": "zsync, same control file",             the tool, and how it was run
   "tessaly": false,                               true for Tessaly's own sides
   "fetched": 5255746,                             bytes fetched (the answers' bodies), or null
   "seconds": 5.45}                                wall time in seconds

Both figures are the medians of the rounds. bench.py empties the file when a run starts, so the
file holds the jobs of that run alone (with --only, those it ran).
"""
import json
import os

FILE = "side-by-side.jsonl"


def path(run_dir):
    return os.path.join(run_dir, FILE)


def start(run_dir):
    """Forgets the records of earlier runs."""
    with open(path(run_dir), "w"):
        pass


def record(run_dir, job, network, side, seconds, fetched=None, tessaly=False):
    entry = {"job": job, "network": network, "side": side, "tessaly": bool(tessaly),
             "fetched": None if fetched is None else int(fetched), "seconds": float(seconds)}
    with open(path(run_dir), "a") as f:
        f.write(json.dumps(entry) + "\n")


def read(run_dir):
    """The records in the order they were written; a line that is not a whole record is refused."""
    if not os.path.exists(path(run_dir)):
        return []
    records = []
    with open(path(run_dir)) as f:
        for number, line in enumerate(f, 1):
            if not line.strip():
                continue
            entry = json.loads(line)
            missing = {"job", "network", "side", "seconds"} - set(entry)
            if missing:
                raise ValueError(f"{path(run_dir)}:{number}: no {', '.join(sorted(missing))}")
            entry.setdefault("fetched", None)
            entry.setdefault("tessaly", False)
            records.append(entry)
    return records
