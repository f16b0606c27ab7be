"""What the side-by-side jobs share: the order their sides run in each round, the medians and the
table of their rounds, and their record: every figure that runs Tessaly and other tools on the same
task writes one record per side and network, and chart.py draws whatever records the run left.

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
import statistics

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


def record_sides(run_dir, job, results):
    """A record of the medians of each side's rounds, for each network (results: network -> side ->
    its rounds, each with its seconds and the bodies' bytes); Tessaly's sides are the tessaly ones."""
    for network, runs in results.items():
        for side, rounds in runs.items():
            record(run_dir, job, network, side, median(rounds, "seconds"), median(rounds, "body"),
                   tessaly=side.startswith("tessaly"))


def in_turn(names, round_number):
    """The sides in the order they run in a round: the order moves on by one each round, so that no
    side always runs right after another."""
    shift = round_number % len(names)
    return names[shift:] + names[:shift]


def median(rounds, key):
    """The median of a figure over a side's rounds, the rounds without it left out (None if none has
    it)."""
    values = [r[key] for r in rounds if r.get(key) is not None]
    return statistics.median(values) if values else None


def ratio_of_rounds(ours, peer, key):
    """The median of the rounds' own ratios, which cancels the load each round ran under (bench.py's
    Pair says why)."""
    return statistics.median(a[key] / b[key] for a, b in zip(ours, peer))


def markdown_table(rows):
    """The rows (the first the header) as a Markdown table, each column as wide as its widest cell."""
    widths = [max(len(row[i]) for row in rows) for i in range(len(rows[0]))]
    lines = ["| " + " | ".join(cell.ljust(widths[i]) for i, cell in enumerate(row)) + " |" for row in rows]
    lines.insert(1, "|" + "|".join("-" * (w + 2) for w in widths) + "|")
    return "\n".join(lines)


def keep_table(sides, file_name, title, table):
    """Prints a job's table, writes it to file_name in the run folder and adds it to the results."""
    print("\n" + table + "\n", flush=True)
    with open(os.path.join(sides.run_dir, file_name), "w") as f:
        f.write(table + "\n")
    sides.extra_tables.append((title, table))
