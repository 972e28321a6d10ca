#!/usr/bin/env python3
"""One table of the benchmarks' figures (bench/figures.h): reads the lines
"kav-bench {...}" that each benchmark prints, from files or standard input,
in order, and prints them as one table; --json FILE writes the same as JSON,
so that two runs can be compared. --expect a,b,c fails unless exactly those
figures came (the smoke run in the tests); a figure that misses its goal
never fails anything.

  bench-table.py [--json FILE] [--expect IDS] [--load-start "1 5 15"]
                 [--load-end "1 5 15"] [--cores N] [--note TEXT] [FILE ...]
"""
import argparse
import datetime
import json
import sys

PREFIX = "kav-bench "


def figures_in(lines):
    found = []
    for line in lines:
        line = line.rstrip("\r\n")
        if line.startswith(PREFIX):
            found.append(json.loads(line[len(PREFIX):]))
    return found


def value(number, unit):
    return f"{number:.4g} {unit}"


def table(figures):
    header = ("figure", "program", "reference", "ratio", "goal", "met", "spread")
    rows = [header]
    for f in figures:
        rows.append((f["figure"], value(f["program_value"], f["unit"]), value(f["reference_value"], f["unit"]),
                     f"{f['ratio']:.2f}", f"<= {f['goal']:.2f}", "met" if f["met"] else "not met",
                     f"{f['spread'][0]:.2f}-{f['spread'][1]:.2f} ({f['rounds']} rounds)"))
    widths = [max(len(row[i]) for row in rows) for i in range(len(header))]
    right = {1, 2, 3}
    out = []
    for n, row in enumerate(rows):
        cells = [cell.rjust(widths[i]) if i in right else cell.ljust(widths[i]) for i, cell in enumerate(row)]
        out.append("| " + " | ".join(cells) + " |")
        if n == 0:
            out.append("|" + "|".join(("-" * (w + 1) + ":") if i in right else ("-" * (w + 2))
                                      for i, w in enumerate(widths)) + "|")
    out.append("")
    for f in figures:
        out.append(f"{f['figure']}: {f['program']}, against {f['reference']}.")
    return "\n".join(out)


def load(text):
    return [float(x) for x in text.split()[:3]] if text else None


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("files", nargs="*")
    parser.add_argument("--json")
    parser.add_argument("--expect")
    parser.add_argument("--load-start")
    parser.add_argument("--load-end")
    parser.add_argument("--cores", type=int)
    parser.add_argument("--note")
    args = parser.parse_args()

    figures = []
    if args.files:
        for name in args.files:
            with open(name, encoding="utf-8", errors="replace") as f:
                figures += figures_in(f)
    else:
        figures = figures_in(sys.stdin)

    print(table(figures))
    start, end = load(args.load_start), load(args.load_end)
    if start or end:
        def said(l):
            return "unknown" if not l else f"{l[0]:.2f} {l[1]:.2f} {l[2]:.2f}"
        print(f"\nmachine load (1, 5, 15 min) at the start: {said(start)}; at the end: {said(end)}"
              + (f"; {args.cores} cores" if args.cores else ""))
        # Judged at the start: the load at the end holds the benchmarks' own
        # work (about one busy core). A machine with nothing running may sit
        # near 1 on its own, so busy is three quarters of its cores or more.
        if args.cores and start and start[0] >= 0.75 * args.cores:
            print("the machine was busy while this ran: take the ratios as figures of a busy machine")
    if args.note:
        print(args.note)

    if args.json:
        with open(args.json, "w", encoding="utf-8") as f:
            json.dump({"taken": datetime.datetime.now(datetime.timezone.utc).isoformat(timespec="seconds"),
                       "cores": args.cores, "load_start": start, "load_end": end, "note": args.note,
                       "figures": figures}, f, indent=2)
            f.write("\n")

    if args.expect is not None:
        wanted = [x for x in args.expect.split(",") if x]
        got = [f["figure"] for f in figures]
        if got != wanted:
            print(f"expected the figures {wanted}, got {got}", file=sys.stderr)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
