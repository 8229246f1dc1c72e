#!/usr/bin/env python3
"""kestrix-get against wget on a generated site served on loopback.

Both fetch the same page and the same links one after another into a folder
of their own, under /usr/bin/time -v; the rounds alternate which goes first.
Prints the median and best wall time and the peak memory of each, and the
ratio of the medians.

Usage: e2e.py KESTRIX_GET WORK_FOLDER [--rounds N]
"""
import argparse
import os
import random
import shutil
import statistics
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from common import KB, MB, jpeg_like, timed  # noqa: E402

PICTURES = 200
DUPLICATES = 20
SMALL_FILES = 30
ERROR_LINKS = 20
TEXT_PAGES = 10
SEED = 7
RUN_LIMIT = 600  # seconds for one program run
STAMP = f"site-v1-{PICTURES}-{DUPLICATES}-{SMALL_FILES}-{TEXT_PAGES}-{SEED}"


def make_site(site):
    """The files, made once and kept (the same seed gives the same site)."""
    stamp = os.path.join(site, STAMP)
    if os.path.exists(stamp):
        return
    shutil.rmtree(site, ignore_errors=True)
    for sub in ("pics", "small", "text"):
        os.makedirs(os.path.join(site, sub))
    rng = random.Random(SEED)
    for i in range(PICTURES):
        size = rng.randint(220 * KB, 3 * MB)
        with open(os.path.join(site, "pics", f"{i:03}.jpg"), "wb") as f:
            f.write(jpeg_like(rng, size))
    for i in range(DUPLICATES):
        shutil.copyfile(os.path.join(site, "pics", f"{i * 7:03}.jpg"),
                        os.path.join(site, "pics", f"copy-{i:02}.jpg"))
    for i in range(SMALL_FILES):
        with open(os.path.join(site, "small", f"{i:02}.jpg"), "wb") as f:
            f.write(jpeg_like(rng, rng.randint(1 * KB, 150 * KB)))
    for i in range(TEXT_PAGES):
        with open(os.path.join(site, "text", f"{i:02}.html"), "w") as f:
            f.write("<html><body>" + "<a href='http://127.0.0.1/'>x</a>\n" * 200 + "</body></html>")
    open(stamp, "w").close()


def links(base):
    """Every link of the page, in a fixed shuffled order."""
    paths = [f"/pics/{i:03}.jpg" for i in range(PICTURES)]
    paths += [f"/pics/copy-{i:02}.jpg" for i in range(DUPLICATES)]
    paths += [f"/small/{i:02}.jpg" for i in range(SMALL_FILES)]
    paths += [f"/missing/{i:02}.jpg" for i in range(ERROR_LINKS)]
    paths += [f"/text/{i:02}.html" for i in range(TEXT_PAGES)]
    random.Random(SEED).shuffle(paths)
    return [base + p for p in paths]


def write_page(site, base):
    urls = links(base)
    with open(os.path.join(site, "index.html"), "w") as f:
        f.write("<html><head><title>gallery</title></head><body>\n")
        for u in urls:
            f.write(f'<div class="photo"><img src="{u}" alt="photo"></div>\n')
        f.write("</body></html>\n")
    return urls


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(port):
    for _ in range(100):
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.2).close()
            return
        except OSError:
            time.sleep(0.05)
    sys.exit("the loopback server did not start")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("kestrix_get")
    parser.add_argument("work")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--render", action="store_true",
                        help="let kestrix-get render the page in its headless browser too")
    args = parser.parse_args()

    site = os.path.join(args.work, "site")
    make_site(site)
    largest = max(os.path.getsize(os.path.join(site, "pics", n)) for n in os.listdir(os.path.join(site, "pics")))
    total = sum(os.path.getsize(os.path.join(dp, n)) for dp, _, ns in os.walk(site) for n in ns)

    port = free_port()
    base = f"http://127.0.0.1:{port}"
    urls = write_page(site, base)
    page = base + "/index.html"
    list_file = os.path.join(args.work, "links.txt")
    with open(list_file, "w") as f:
        f.write("\n".join([page] + urls) + "\n")

    server = subprocess.Popen([sys.executable, "-m", "http.server", "--bind", "127.0.0.1",
                               "--directory", site, str(port)],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_for(port)
        print(f"site: {len(urls)} links, {total / MB:.0f} MB, largest picture {largest / MB:.2f} MB")
        tools = {
            # wget fetches the links only; so does kestrix-get unless --render.
            "kestrix-get": lambda out: [args.kestrix_get, "-q", "--no-probe"] +
                                       ([] if args.render else ["--no-render"]) + ["-d", out, page],
            "wget": lambda out: ["wget", "-q", "-P", out, "-i", list_file],
        }
        walls = {name: [] for name in tools}
        peaks = {name: 0 for name in tools}
        order = list(tools)
        for r in range(args.rounds):
            for name in order if r % 2 == 0 else reversed(order):
                out = os.path.join(args.work, "out-" + name)
                shutil.rmtree(out, ignore_errors=True)
                os.makedirs(out)
                # Neither tool should pay for writing back the other's files.
                os.sync()
                run = timed(tools[name](out), os.path.join(args.work, name + ".time"), limit=RUN_LIMIT)
                if run.timed_out:
                    print(f"round {r + 1}: {name} stopped at its limit of {RUN_LIMIT} s")
                    return 1
                wall, rss = run.wall, run.rss
                print(f"round {r + 1}: {name:12} {wall:7.2f} s  {rss / 1024:7.1f} MB  exit {run.code}")
                if name == "kestrix-get" and r == 0:
                    print("  " + run.stderr.strip())
                walls[name].append(wall)
                peaks[name] = max(peaks[name], rss)
    finally:
        server.terminate()
        server.wait()

    k_wall, w_wall = statistics.median(walls["kestrix-get"]), statistics.median(walls["wget"])
    k_rss, w_rss = peaks["kestrix-get"], peaks["wget"]
    ratio = k_wall / w_wall
    limit = 2 * largest / MB + 64
    print(f"median wall time: kestrix-get {k_wall:.2f} s, wget {w_wall:.2f} s, ratio {ratio:.2f} (aim <= 1.00)")
    print(f"best wall time: kestrix-get {min(walls['kestrix-get']):.2f} s, wget {min(walls['wget']):.2f} s")
    print(f"peak memory: kestrix-get {k_rss / 1024:.1f} MB, wget {w_rss / 1024:.1f} MB "
          f"(aim for kestrix-get < {limit:.1f} MB)")
    ok = ratio <= 1.0 and k_rss / 1024 < limit
    print("aims met" if ok else "aims NOT met")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
