#!/usr/bin/env python3
"""The browser's memory on a small page whose script builds a DOM without
end: kestrix-get renders it (with the real headless Chromium) while this
samples, every 50 ms, the resident memory of every process below
kestrix-get, and reports the peak of their sum, the run's wall time and
whether any browser process or profile outlived the run.

    bench/render/render_memory.py [--program build/bin/kestrix-get] [--rounds 3]

Needs chromium-headless-shell (or KESTRIX_RENDERER). Serves the page on
127.0.0.1 itself; nothing leaves the machine."""
import argparse
import glob
import http.server
import os
import statistics
import subprocess
import tempfile
import threading
import time

# 758 bytes: a script that adds 20,000 paragraphs a turn, for ever.
PAGE = (
    b'<!DOCTYPE html><html><head><meta charset="utf-8"><title>many</title></head>'
    b'<body><div id="a"></div><script>\n'
    b"var a = document.getElementById('a'), n = 0;\n"
    b"function grow() {\n"
    b"  for (var i = 0; i < 20000; i++) {\n"
    b"    var p = document.createElement('p');\n"
    b"    p.className = 'c' + n;\n"
    b"    p.textContent = 'paragraph ' + (n++) + ' of a page that never ends';\n"
    b"    a.appendChild(p);\n"
    b"  }\n"
    b"  setTimeout(grow, 0);\n"
    b"}\n"
    b"grow();\n"
    b"</script>\n"
)
PAGE += b"<!--" + b" " * (758 - len(PAGE) - len(b"--></body></html>\n") - 4) + b"--></body></html>\n"
assert len(PAGE) == 758


class Page(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(PAGE)))
        self.end_headers()
        self.wfile.write(PAGE)

    def log_message(self, *args):
        pass


def children():
    """pid -> (ppid, rss bytes, name, pgid, state) of every process."""
    found = {}
    page = os.sysconf("SC_PAGE_SIZE")
    for stat in glob.glob("/proc/[0-9]*/stat"):
        try:
            text = open(stat).read()
        except OSError:
            continue
        name = text[text.index("(") + 1:text.rindex(")")]
        fields = text[text.rindex(")") + 2:].split()
        found[int(stat.split("/")[2])] = (int(fields[1]), int(fields[21]) * page, name, int(fields[2]), fields[0])
    return found


def below(root, table):
    """The pids below root, root itself left out."""
    kids, todo = [], [root]
    while todo:
        parent = todo.pop()
        for pid, (ppid, *_) in table.items():
            if ppid == parent:
                kids.append(pid)
                todo.append(pid)
    return kids


def one_run(program, url):
    """Peak resident memory of everything below kestrix-get, the wall time,
    and the browser processes and profiles left 2 s after it ended. The
    profiles go to a temporary folder of this run's own, so other programs'
    browsers do not count."""
    runs = tempfile.mkdtemp(prefix="kestrix-render-bench-")
    temporary = tempfile.mkdtemp(prefix="kestrix-render-bench-tmp-")
    start = time.monotonic()
    run = subprocess.Popen([program, "--no-probe", "-q", "-d", runs, url],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                           env=dict(os.environ, TMPDIR=temporary))
    peak, groups = 0, set()
    while run.poll() is None:
        table = children()
        kids = [pid for pid in below(run.pid, table) if pid in table]
        groups |= {table[pid][3] for pid in kids}
        peak = max(peak, sum(table[pid][1] for pid in kids))
        time.sleep(0.05)
    wall = time.monotonic() - start
    time.sleep(2)
    left = [pid for pid, (_, _, _, pgid, state) in children().items() if pgid in groups and state != "Z"]
    profiles = os.listdir(temporary)
    subprocess.run(["rm", "-rf", runs, temporary])
    return peak, wall, len(left), len(profiles)


def killed_run(program, url, after):
    """Kills kestrix-get once its browser has run `after` seconds; gives the
    browser processes alive 5 s later and their resident memory."""
    runs = tempfile.mkdtemp(prefix="kestrix-render-bench-")
    run = subprocess.Popen([program, "--no-probe", "-q", "-d", runs, url],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    groups, started = set(), None
    while run.poll() is None:
        table = children()
        kids = below(run.pid, table)
        groups |= {table[pid][3] for pid in kids if pid in table}
        if kids and started is None:
            started = time.monotonic()
        if started is not None and time.monotonic() - started >= after:
            run.kill()
            break
        time.sleep(0.05)
    run.wait()
    time.sleep(5)
    left = [(pid, rss) for pid, (_, rss, _, pgid, state) in children().items()
            if pgid in groups and state != "Z"]
    for pgid in groups:  # the bench leaves nothing behind either
        try:
            os.killpg(pgid, 9)
        except OSError:
            pass
    subprocess.run(["rm", "-rf", runs])
    return len(left), sum(rss for _, rss in left)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", default="build/bin/kestrix-get")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--kill", action="store_true")
    parser.add_argument("--after", type=float, default=1.5)
    args = parser.parse_args()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Page)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    url = "http://127.0.0.1:%d/page" % server.server_address[1]
    if args.kill:
        for _ in range(args.rounds):
            count, rss = killed_run(args.program, url, args.after)
            print("5 s after kill -9: %d browser processes alive, %.0f MB resident" % (count, rss / 1e6))
        server.shutdown()
        return
    results = [one_run(args.program, url) for _ in range(args.rounds)]
    for peak, wall, left, profiles in results:
        print("peak %6.0f MB  wall %5.1f s  browser processes left %d  profiles left %d"
              % (peak / 1e6, wall, left, profiles))
    print("median peak %.0f MB, median wall %.1f s"
          % (statistics.median(r[0] for r in results) / 1e6, statistics.median(r[1] for r in results)))
    server.shutdown()


if __name__ == "__main__":
    main()
