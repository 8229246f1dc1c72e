#!/usr/bin/env python3
"""A Markdown table of two bench.py results side by side, page by page.

Usage: compare.py BEFORE.json AFTER.json [MODE]   (MODE: no-render, the default, or render)
"""
import json
import sys


def load(path, mode):
    with open(path) as f:
        return {r["page"]: r for r in json.load(f) if r["mode"] == mode}


def main():
    mode = sys.argv[3] if len(sys.argv) > 3 else "no-render"
    before, after = load(sys.argv[1], mode), load(sys.argv[2], mode)
    print(f"| page ({mode}) | photos | largest before | largest after | any size before | any size after "
          "| unwanted before | unwanted after |")
    print("|---|---|---|---|---|---|---|---|")
    total = [0] * 7
    for page in sorted(before):
        b, a = before[page], after.get(page)
        if a is None:
            continue
        row = [b["photos"], b["largest"], a["largest"], b["any"], a["any"], b["unwanted"], a["unwanted"]]
        total = [t + v for t, v in zip(total, row)]
        print(f"| {page} | " + " | ".join(str(v) for v in row) + " |")
    photos = max(total[0], 1)
    print(f"| **all** | {total[0]} | {total[1]} ({total[1] / photos:.2f}) | {total[2]} ({total[2] / photos:.2f}) | "
          f"{total[3]} ({total[3] / photos:.2f}) | {total[4]} ({total[4] / photos:.2f}) | {total[5]} | {total[6]} |")


if __name__ == "__main__":
    main()
