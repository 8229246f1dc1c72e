#!/usr/bin/env python3
"""Peak memory of kestrix-get on a page of very many links.

A page of N distinct links (1,000,000 by default, about 75 MB) is served on
127.0.0.1; kestrix-get runs it with --no-render under /usr/bin/time -v.
Nearly every link ends in .css, which the link filter skips without a
download (the link still goes through the duplicate check's index, as every
link does); one in FAIL_EVERY points at a port on 127.0.0.1 that refuses
connections, so that downloads start and fail at once. A page of 1,000
links gives the program's own base. Prints, for each size, the median peak
RSS and wall time over the rounds, and the bytes per link above the base.

Links are of two shapes: --shape long (the default) as a photo site's CDN
writes them, about 77 bytes, and --shape short, about 34 bytes.

Usage: links.py KESTRIX_GET WORK_FOLDER [--links N[,N...]] [--rounds R] [--shape long|short]
"""
import argparse
import http.server
import os
import shutil
import socket
import statistics
import sys
import tempfile
import threading

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from common import MB, timed  # noqa: E402

FAIL_EVERY = 1000
BASE_LINKS = 1000
RUN_LIMIT = 1200  # seconds for one program run


def refused_port():
    """A port bound and never listened on: every connection is refused."""
    holder = socket.socket()
    holder.bind(("127.0.0.1", 0))
    return holder, holder.getsockname()[1]


def write_page(path, count, refused, shape="long"):
    """A gallery-like page: each link in a tag of its own, as pages write them."""
    with open(path, "w") as f:
        f.write("<html><head><title>gallery</title></head><body>\n" + " " * 600 + "\n")
        for i in range(count):
            n = 100_000_000 + i
            if i % FAIL_EVERY == FAIL_EVERY - 1:
                url = f"http://127.0.0.1:{refused}/p/{n}.jpg"
            elif shape == "short":
                url = f"https://h.example/p/{n}.css"
            else:
                url = f"https://drscdn.500px.org/photo/{n}/q%3D80_m%3D2000/v2/{n}.css"
            f.write(f'<a href="{url}">\n')
        f.write("</body></html>\n")


class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def serve(folder):
    handler = lambda *a, **k: Quiet(*a, directory=folder, **k)  # noqa: E731
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def measure(program, work, base, name, rounds):
    rss, wall = [], []
    for r in range(rounds):
        runs = tempfile.mkdtemp(dir=work)
        t = timed([program, "-q", "--no-probe", "--no-render", "--timeout", "5", "-d", runs,
                   f"{base}/{name}"], os.path.join(work, "time.txt"), RUN_LIMIT)
        shutil.rmtree(runs, ignore_errors=True)
        if t.timed_out or t.code != 0:
            sys.exit(f"{name}: kestrix-get failed ({t.code}): {t.stderr.strip()}")
        rss.append(t.rss * 1024)
        wall.append(t.wall)
    return statistics.median(rss), statistics.median(wall), t.stderr.strip()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("work")
    parser.add_argument("--links", default="1000000")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--shape", choices=("long", "short"), default="long")
    args = parser.parse_args()
    sizes = [int(n) for n in args.links.split(",")]
    os.makedirs(args.work, exist_ok=True)
    holder, refused = refused_port()
    site = tempfile.mkdtemp(dir=args.work)
    server = serve(site)
    base = f"http://127.0.0.1:{server.server_address[1]}"
    try:
        for count in [BASE_LINKS] + sizes:
            write_page(os.path.join(site, f"{count}.html"), count, refused, args.shape)
        base_rss, _, _ = measure(args.program, args.work, base, f"{BASE_LINKS}.html", args.rounds)
        print(f"{args.shape} links; base ({BASE_LINKS} links): peak RSS {base_rss / MB:.1f} MB")
        print("| links | page MB | peak RSS MB | bytes per link above base | wall s |")
        print("|---|---|---|---|---|")
        for count in sizes:
            page_mb = os.path.getsize(os.path.join(site, f"{count}.html")) / MB
            rss, wall, summary = measure(args.program, args.work, base, f"{count}.html", args.rounds)
            print(f"| {count:,} | {page_mb:.0f} | {rss / MB:.0f} | {(rss - base_rss) / count:.0f} | "
                  f"{wall:.1f} |", flush=True)
            print(f"  ({summary})", file=sys.stderr)
    finally:
        server.shutdown()
        holder.close()
        shutil.rmtree(site, ignore_errors=True)


if __name__ == "__main__":
    main()
