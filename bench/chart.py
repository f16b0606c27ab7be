#!/usr/bin/python3
"""Draws the side-by-side jobs of a benchmark run as one chart: for each network (loopback first,
then the far links), the bytes each side fetched and its wall time, one bar per side, grouped by
job, Tessaly's sides in their own colour. It reads whatever records the run's jobs wrote
(side_by_side.py), so a new job appears in it without a change here.

  chart.py RUN_DIR [OUT.png]     (OUT.png: RUN_DIR/side-by-side.png unless given)

It runs under Debian's own Python (/usr/bin/python3), which has Debian's matplotlib (python3-matplotlib).
"""
import os
import sys

import matplotlib

matplotlib.use("Agg")  # no display: the chart is a file
import matplotlib.pyplot as plt  # noqa: E402

import side_by_side  # noqa: E402

TESSALY_COLOUR = "#2f6db5"
PEER_COLOUR = "#a0a0a0"
BAR_HEIGHT = 0.7
INCHES_PER_SLOT = 0.24


def human_bytes(n):
    for unit, size in (("GB", 1e9), ("MB", 1e6), ("kB", 1e3)):
        if n >= size:
            return f"{n / size:.3g} {unit}"
    return f"{n:.0f} B"


def human_seconds(s):
    return f"{s:.3g} s" if s >= 0.01 else f"{s * 1000:.2g} ms"


def networks_of(records):
    """Loopback first, then the others in the order they first appear."""
    names = []
    for entry in records:
        if entry["network"] not in names:
            names.append(entry["network"])
    return sorted(names, key=lambda name: (name != "loopback", names.index(name)))


def slots(records, network):
    """The rows of one network's panels, top to bottom: a heading per job, then its sides."""
    rows = []
    for entry in records:
        if entry["network"] != network:
            continue
        if not any(kind == "job" and value == entry["job"] for kind, value in rows):
            rows.append(("job", entry["job"]))
            rows.extend(("side", e) for e in records if e["network"] == network and e["job"] == entry["job"])
    return rows


def panel(axes, rows, key, label, show):
    axes.set_xscale("log")
    axes.set_ylim(len(rows) - 0.5, -0.5)
    values = [row[1][key] for row in rows if row[0] == "side" and row[1][key]]
    if not values:
        axes.set_xticks([])
        return
    low, high = min(values), max(values)
    base = low / 3
    axes.set_xlim(base, high * 8)  # room for the label right of the longest bar
    for y, (kind, value) in enumerate(rows):
        if kind == "job":
            axes.axhline(y - 0.5, color="#d0d0d0", linewidth=0.6)
            continue
        figure = value[key]
        if not figure:
            axes.text(base * 1.2, y, "not counted", va="center", fontsize=7, color="#707070")
            continue
        colour = TESSALY_COLOUR if value["tessaly"] else PEER_COLOUR
        axes.barh(y, figure - base, height=BAR_HEIGHT, color=colour, left=base)
        axes.text(figure * 1.12, y, show(figure), va="center", fontsize=7)
    axes.set_xlabel(label, fontsize=8)
    axes.tick_params(axis="x", labelsize=7)
    axes.grid(axis="x", color="#eeeeee", linewidth=0.6)
    axes.set_axisbelow(True)


def draw(run_dir, out=None):
    """Writes the chart of the run's records; returns its path, or None when there are none."""
    records = side_by_side.read(run_dir)
    if not records:
        return None
    out = out or os.path.join(run_dir, "side-by-side.png")
    networks = networks_of(records)
    layout = [slots(records, network) for network in networks]
    height = sum(len(rows) for rows in layout) * INCHES_PER_SLOT + 1.0 * len(networks) + 0.6
    figure, grid = plt.subplots(len(networks), 2, figsize=(11, height), squeeze=False,
                                gridspec_kw={"height_ratios": [len(rows) + 3 for rows in layout],
                                             "width_ratios": [1, 1]})
    for (bytes_axes, time_axes), network, rows in zip(grid, networks, layout):
        panel(bytes_axes, rows, "fetched", "bytes fetched (log scale)", human_bytes)
        panel(time_axes, rows, "seconds", "wall time (log scale)", human_seconds)
        labels = [value if kind == "job" else value["side"] for kind, value in rows]
        bytes_axes.set_yticks(range(len(rows)), labels, fontsize=7)
        for tick, (kind, _) in zip(bytes_axes.get_yticklabels(), rows):
            if kind == "job":
                tick.set_fontweight("bold")
        time_axes.set_yticks(range(len(rows)), [""] * len(rows))
        bytes_axes.set_title(f"{network}: bytes fetched", fontsize=9, loc="left")
        time_axes.set_title(f"{network}: wall time", fontsize=9, loc="left")
    figure.legend(handles=[plt.Rectangle((0, 0), 1, 1, color=TESSALY_COLOUR),
                           plt.Rectangle((0, 0), 1, 1, color=PEER_COLOUR)],
                  labels=["Tessaly", "other tools"], loc="upper right", fontsize=8, frameon=False, ncol=2)
    figure.suptitle("Tessaly beside other tools on the same tasks (medians of the rounds; shorter is better)",
                    fontsize=10, x=0.01, ha="left")
    figure.tight_layout(rect=(0, 0, 1, 0.98))
    figure.savefig(out, dpi=90)
    plt.close(figure)
    return out


if __name__ == "__main__":
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    written = draw(sys.argv[1], sys.argv[2] if len(sys.argv) == 3 else None)
    print(written or f"no side-by-side records in {sys.argv[1]}")
