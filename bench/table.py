#!/usr/bin/env python3
"""One table of every benchmark against its baseline, as text and as an SVG chart.

    bench/table.py RESULTS OUT_DIR

RESULTS is the output of bench/run.sh's benchmarks: blocks of
"<title> (best of N rounds)" followed by "  <case>  <time> us/op   ratio <r>"
lines, the first case of a block being its baseline (and "Peak memory"
blocks of "  <case>  <n> KiB" lines). Writes OUT_DIR/bench-table.txt and
OUT_DIR/bench-table.svg, each naming the machine.
"""
import html
import math
import os
import platform
import re
import sys
import time

CASE = re.compile(r"^  (.+?)\s+([0-9.]+) us/op\s+ratio\s+([0-9.]+)\s*$")
MEMORY = re.compile(r"^  (.+?)\s+([0-9]+) KiB\s*$")
TITLE = re.compile(r"^(\S.*?)(?: \(best of \d+ rounds\))?$")


def machine():
    model = platform.processor() or platform.machine()
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    memory = ""
    try:
        with open("/proc/meminfo") as f:
            kib = int(f.readline().split()[1])
            memory = f", {kib / 1024 / 1024:.0f} GiB"
    except (OSError, ValueError, IndexError):
        pass
    return (f"{model}, {os.cpu_count()} processors{memory}, Linux {platform.release()}, "
            f"{time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}")


def parse(lines):
    rows, memory = [], []
    title, baseline = None, None
    seen = {}
    for line in lines:
        line = line.rstrip("\n")
        if not line.strip():
            continue
        case = CASE.match(line)
        kib = MEMORY.match(line)
        if case and title is not None:
            name, us, ratio = case.group(1), float(case.group(2)), float(case.group(3))
            if baseline is None:
                baseline = (name, us)
            else:
                rows.append((title, name, us, baseline[0], baseline[1], ratio))
        elif kib and title is not None:
            memory.append((title, kib.group(1), int(kib.group(2))))
        elif not line.startswith(" "):
            # A benchmark run again (the event log on a tmpfs after the
            # disk) is told apart by its run number.
            title, baseline = TITLE.match(line).group(1), None
            seen[title] = seen.get(title, 0) + 1
            if seen[title] > 1:
                title += f" (run {seen[title]})"
    return rows, memory


def text_table(rows, memory, host):
    out = [f"machine: {host}", ""]
    head = ("benchmark", "case", "us/op", "baseline", "us/op", "ratio")
    table = [head] + [(t, c, f"{u:.3f}", b, f"{bu:.3f}", f"{r:.2f}") for t, c, u, b, bu, r in rows]
    widths = [max(len(row[i]) for row in table) for i in range(len(head))]
    for k, row in enumerate(table):
        cells = [row[i].ljust(widths[i]) if i in (0, 1, 3) else row[i].rjust(widths[i]) for i in range(len(head))]
        out.append("  ".join(cells).rstrip())
        if k == 0:
            out.append("  ".join("-" * w for w in widths))
    if memory:
        out += ["", "peak memory (maximum resident set)"]
        for title, name, kib in memory:
            out.append(f"  {name}: {kib} KiB")
    return "\n".join(out) + "\n"


# Cases that are another tool run for comparison; every other case is the
# project's own code.
OTHER_TOOLS = ("sed ", "dd ", "iconv", "useradd", "glibc", "std::", "posix_spawn")

# Ratios that an algorithm the system itself defines decides, with why.
FIXED_BY_SYSTEM = {
    "SzHash": "SzHash places its keys with the hash the appliance defines (a sum of big-endian 32-bit words, "
              "linear probing):",
}
FIXED_BY_SYSTEM_MORE = "the settings files are written in its bucket order, so the ratio is the system's algorithm"

COLOURS = {"ours": "#2f6db3", "other": "#a7a7a7"}


def is_ours(case):
    return not case.startswith(OTHER_TOOLS)


def tick_text(k):
    """1, 2, 4 ... and 1/2, 1/4 ... for 2**k."""
    return f"{2 ** k:g}" if k >= 0 else f"1/{2 ** -k:g}"


def svg_chart(rows, host):
    """Bars of the ratios on a log scale, grouped under their benchmark."""
    label_width, bar_width, row_height, head_height = 330, 560, 18, 20
    low = min([r[5] for r in rows] + [0.5])
    high = max([r[5] for r in rows] + [2.0])
    lo, hi = math.floor(math.log2(low)), math.ceil(math.log2(high))
    x = lambda ratio: label_width + bar_width * (math.log2(ratio) - lo) / (hi - lo)
    groups = []
    for row in rows:
        if not groups or groups[-1][0] != (row[0], row[3]):
            groups.append(((row[0], row[3]), []))
        groups[-1][1].append(row)
    top = 86
    body = sum(head_height + row_height * len(g[1]) for g in groups)
    notes = [r for r in rows if r[1] in FIXED_BY_SYSTEM]
    height = top + body + 40 + 16 * 2 * len(notes)
    width = label_width + bar_width + 60
    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
           'font-family="DejaVu Sans, sans-serif" font-size="11">',
           '<rect width="100%" height="100%" fill="white"/>',
           '<text x="10" y="18" font-size="13" font-weight="bold">time per operation against the baseline '
           'of each benchmark (ratio, log scale: left of 1 is faster)</text>',
           f'<text x="10" y="36" fill="#444">{html.escape(host)}</text>',
           f'<rect x="10" y="48" width="12" height="10" fill="{COLOURS["ours"]}"/>',
           '<text x="28" y="57">this project\'s code</text>',
           f'<rect x="160" y="48" width="12" height="10" fill="{COLOURS["other"]}"/>',
           '<text x="178" y="57">another tool, measured for comparison</text>',
           '<text x="10" y="74" fill="#444">each group: the benchmark, and in brackets the baseline its '
           'cases are compared with</text>']
    bottom = top + body
    # Ticks every power of two, labelled where there is room for the label.
    step = max(1, math.ceil(34 / (bar_width / (hi - lo))))
    for k in range(lo, hi + 1):
        gx = x(2.0 ** k)
        out.append(f'<line x1="{gx:.1f}" y1="{top - 4}" x2="{gx:.1f}" y2="{bottom}" '
                   f'stroke="{"#333" if k == 0 else "#e3e3e3"}"/>')
        if k % step == 0:
            out.append(f'<text x="{gx:.1f}" y="{bottom + 14}" text-anchor="middle">{tick_text(k)}</text>')
    one = x(1.0)
    y = top
    for (title, base), members in groups:
        out.append(f'<text x="10" y="{y + 14}" font-weight="bold">{html.escape(title)} '
                   f'<tspan font-weight="normal" fill="#555">[{html.escape(base)}]</tspan></text>')
        y += head_height
        for (_, name, us, _, base_us, ratio) in members:
            mark = " *" if name in FIXED_BY_SYSTEM else ""
            out.append(f'<text x="{label_width - 8}" y="{y + 12}" text-anchor="end">{html.escape(name)}{mark}</text>')
            end = x(ratio)
            colour = COLOURS["ours" if is_ours(name) else "other"]
            out.append(f'<rect x="{min(one, end):.1f}" y="{y + 3}" width="{max(abs(end - one), 1):.1f}" '
                       f'height="{row_height - 6}" fill="{colour}"><title>{us:.3f} us/op against {base_us:.3f} '
                       f'us/op</title></rect>')
            out.append(f'<text x="{max(one, end) + 4:.1f}" y="{y + 12}">{ratio:.2f}{mark}</text>')
            y += row_height
    y = bottom + 34
    for row in notes:
        out.append(f'<text x="10" y="{y}">* {html.escape(FIXED_BY_SYSTEM[row[1]])}</text>')
        out.append(f'<text x="20" y="{y + 16}">{html.escape(FIXED_BY_SYSTEM_MORE)}</text>')
        y += 32
    out.append("</svg>")
    return "\n".join(out) + "\n"


def main():
    results, out_dir = sys.argv[1], sys.argv[2]
    with open(results) as f:
        rows, memory = parse(f)
    host = machine()
    with open(os.path.join(out_dir, "bench-table.txt"), "w") as f:
        f.write(text_table(rows, memory, host))
    with open(os.path.join(out_dir, "bench-table.svg"), "w") as f:
        f.write(svg_chart(rows, host))
    sys.stdout.write(text_table(rows, memory, host))


if __name__ == "__main__":
    main()
