#!/usr/bin/env python3
"""What an interrupted kestrix-get leaves: runs it again and again on a page
of 2,000 picture links (whose script adds 2,000 more, so the browser is
busy) served slowly from 127.0.0.1, ends each run with a signal after a
random moment (0.3-3 s), and counts, 2 s after the program ended, the part
files and unrenamed n.jpg files in the run folder, the browser profiles in
the run's temporary folder and the browser processes still alive. SIGPIPE
rounds read the program's output through a pipe and close it, as
`kestrix-get URL | head` does.

    bench/render/interrupt_leftovers.py [--program build/bin/kestrix-get] [--rounds 5] [--seed 1]
"""
import argparse
import glob
import http.server
import os
import random
import re
import signal
import subprocess
import tempfile
import threading
import time

LINKS = 2000
PICTURE = bytes([0xFF, 0xD8, 0xFF, 0xE0, 0]) + os.urandom(300 * 1024)


class Site(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        if self.path == "/page":
            port = self.server.server_address[1]
            links = "".join('<img src="http://127.0.0.1:%d/p/%d.jpg">\n' % (port, n) for n in range(LINKS))
            script = ("<script>for (let n = 0; n < %d; n++) { const i = document.createElement('img');"
                      " i.src = '/q/' + n + '.jpg'; document.body.append(i); }</script>" % LINKS)
            body = ("<html><body>" + links + script + "</body></html>").encode()
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        # Each picture takes about half a second.
        self.send_response(200)
        self.send_header("Content-Type", "image/jpeg")
        self.send_header("Content-Length", str(len(PICTURE)))
        self.end_headers()
        try:
            for at in range(0, len(PICTURE), 32 * 1024):
                self.wfile.write(PICTURE[at:at + 32 * 1024])
                time.sleep(0.05)
        except OSError:
            pass

    def log_message(self, *args):
        pass


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # a client that went away mid-picture


def process_table():
    found = {}
    for stat in glob.glob("/proc/[0-9]*/stat"):
        try:
            text = open(stat).read()
        except OSError:
            continue
        fields = text[text.rindex(")") + 2:].split()
        found[int(stat.split("/")[2])] = (int(fields[1]), int(fields[2]), fields[0])
    return found


def groups_below(root):
    table, kids, todo = process_table(), set(), [root]
    while todo:
        parent = todo.pop()
        for pid, (ppid, pgid, _) in table.items():
            if ppid == parent:
                kids.add(pgid)
                todo.append(pid)
    return kids


def one_round(program, url, sig, delay):
    runs = tempfile.mkdtemp(prefix="kestrix-leftovers-")
    temporary = tempfile.mkdtemp(prefix="kestrix-leftovers-tmp-")
    piped = sig == signal.SIGPIPE
    run = subprocess.Popen([program, "--no-probe", "-d", runs, url],
                           stdout=subprocess.PIPE if piped else subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, env=dict(os.environ, TMPDIR=temporary))
    groups, start = set(), time.monotonic()
    while time.monotonic() - start < delay and run.poll() is None:
        groups |= groups_below(run.pid)
        if piped:
            os.set_blocking(run.stdout.fileno(), False)
            try:
                run.stdout.read()
            except (OSError, TypeError):
                pass
        time.sleep(0.05)
    if piped:
        run.stdout.close()
    else:
        run.send_signal(sig)
    try:
        status = run.wait(timeout=30)
    except subprocess.TimeoutExpired:
        run.kill()
        status = run.wait()
    time.sleep(2)
    files = [os.path.basename(f) for f in glob.glob(os.path.join(runs, "*", "*"))]
    parts = sum(1 for f in files if f.endswith(".part"))
    unrenamed = sum(1 for f in files if re.fullmatch(r"\d+\.jpg", f))
    profiles = len(os.listdir(temporary))
    alive = sum(1 for _, (_, pgid, state) in process_table().items() if pgid in groups and state != "Z")
    for pgid in groups:
        try:
            os.killpg(pgid, signal.SIGKILL)
        except OSError:
            pass
    subprocess.run(["rm", "-rf", runs, temporary])
    return status, parts, unrenamed, profiles, alive


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", default="build/bin/kestrix-get")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    rng = random.Random(args.seed)
    server = Server(("127.0.0.1", 0), Site)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    url = "http://127.0.0.1:%d/page" % server.server_address[1]
    print("signal  rounds  status(es)  runs leaving: part files / n.jpg / profile / browser")
    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT, signal.SIGPIPE):
        results = [one_round(args.program, url, sig, rng.uniform(0.3, 3.0)) for _ in range(args.rounds)]
        statuses = sorted({r[0] for r in results})
        print("%-7s %6d  %-10s  %d / %d / %d / %d   (files: %d part, %d n.jpg)" % (
            sig.name, len(results), ",".join(map(str, statuses)),
            sum(1 for r in results if r[1]), sum(1 for r in results if r[2]),
            sum(1 for r in results if r[3]), sum(1 for r in results if r[4]),
            sum(r[1] for r in results), sum(r[2] for r in results)), flush=True)
    server.shutdown()


if __name__ == "__main__":
    main()
