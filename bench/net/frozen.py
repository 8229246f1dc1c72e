#!/usr/bin/env python3
"""kestrix-get against an HTTP/2 connection that stops answering.

Everything happens inside network and mount namespaces of its own, as in
net.py (root needed): nginx serves a page quoting 16 pictures of about
0.7 MB over HTTPS with HTTP/2, and a relay on port 443 passes every
connection on to it. On the first connection only, the relay stops passing
anything, either way, once a given number of bytes went to the client; the
socket stays open. That is a server (or a middlebox) that stops answering
on one connection but still accepts new ones.

Each build of kestrix-get given runs on the page with --timeout, in turn
(and "curl" in place of a build fetches the 16 pictures one at a time,
each with --max-time the same limit),
for every round; the script prints, per build, the pictures kept (by MD5),
the downloads its summary counts as failed, the connections made and the wall time, as medians.

Usage: frozen.py WORK_FOLDER KESTRIX_GET|curl [KESTRIX_GET|curl...]
                 [--rounds 3] [--timeout 8] [--freeze-after-kb 2000]
"""
import argparse
import asyncio
import collections
import hashlib
import os
import random
import re
import shutil
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.dirname(HERE))
import net  # noqa: E402
from common import KB, jpeg_like  # noqa: E402

PICTURES = 16
SEED = 18
INSIDE = "KESTRIX_FROZEN_BENCH_INSIDE"


def enter_namespace():
    if os.geteuid() != 0:
        sys.exit("this bench needs root (unshare, bind mounts, port 443)")
    os.environ[INSIDE] = "1"
    os.execvp("unshare", ["unshare", "--net", "--mount", "--pid", "--fork", "--kill-child=SIGTERM",
                          "--mount-proc", sys.executable, os.path.abspath(__file__)] + sys.argv[1:])


def make_site(site):
    """16 pictures of 600-800 KB and a page quoting them; their MD5s."""
    shutil.rmtree(site, ignore_errors=True)
    os.makedirs(os.path.join(site, "photos"))
    rng = random.Random(SEED)
    digests = collections.Counter()
    links = []
    for n in range(PICTURES):
        body = jpeg_like(rng, rng.randint(600 * KB, 800 * KB))
        with open(os.path.join(site, "photos", f"{n}.jpg"), "wb") as f:
            f.write(body)
        digests[hashlib.md5(body).hexdigest()] += 1
        links.append(f'<img src="https://{net.HOST}/photos/{n}.jpg">')
    with open(os.path.join(site, "index.html"), "w") as f:
        f.write("<!DOCTYPE html><html><body>\n" + "\n".join(links) + "\n</body></html>\n")
    return digests


class Relay:
    """Port 443 to nginx; the first connection goes silent after
    freeze_after bytes to the client."""

    def __init__(self, freeze_after):
        self.freeze_after = freeze_after
        self.connections = 0
        self.loop = asyncio.new_event_loop()
        self.ready = threading.Event()
        threading.Thread(target=self._run, daemon=True).start()
        # The frozen connections stay open until the script ends.
        self.ready.wait()

    def _run(self):
        asyncio.set_event_loop(self.loop)
        server = self.loop.run_until_complete(
            asyncio.start_server(self._serve, "127.0.0.1", net.PROXY_PORT))
        self.ready.set()
        self.loop.run_forever()
        server.close()

    def reset(self):
        self.connections = 0

    async def _serve(self, client_reader, client_writer):
        self.connections += 1
        freezes = self.connections == 1
        server_reader, server_writer = await asyncio.open_connection("127.0.0.1", net.NGINX_PORT)
        frozen = asyncio.Event()
        sent = 0

        async def pipe(reader, writer, to_client):
            nonlocal sent
            try:
                while not frozen.is_set():
                    data = await reader.read(64 * KB)
                    if not data or frozen.is_set():
                        break
                    writer.write(data)
                    await writer.drain()
                    if to_client and freezes:
                        sent += len(data)
                        if sent >= self.freeze_after:
                            frozen.set()
            except (ConnectionError, OSError):
                pass

        await asyncio.gather(pipe(client_reader, server_writer, False),
                             pipe(server_reader, client_writer, True))
        if frozen.is_set():
            await asyncio.Event().wait()  # open, silent, for ever
        for writer in (client_writer, server_writer):
            writer.close()


def pictures_kept(folder, expected):
    found = collections.Counter()
    for dirpath, _, names in os.walk(folder):
        for name in names:
            with open(os.path.join(dirpath, name), "rb") as f:
                found[hashlib.md5(f.read()).hexdigest()] += 1
    return sum(min(found[d], n) for d, n in expected.items())


def one_run(kestrix_get, out, timeout, expected, relay):
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    relay.loop.call_soon_threadsafe(relay.reset)
    if kestrix_get == "curl":
        # One at a time, each with the same limit, over the connection it keeps.
        urls = [f"https://{net.HOST}/photos/{n}.jpg" for n in range(PICTURES)]
        command = ["curl", "-sS", "--max-time", str(timeout), "--output-dir", out,
                   "--remote-name-all"] + urls
    else:
        command = [kestrix_get, "--no-probe", "--no-render", "--timeout", str(timeout), "-d", out,
                   f"https://{net.HOST}/index.html"]
    start = time.monotonic()
    run = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                         timeout=30 * 60)
    wall = time.monotonic() - start
    # A download that failed is deleted as a file under 200 KB; the summary
    # counts it as failed.
    failed = re.search(r"(\d+) failed\)", run.stderr)
    failed = int(failed.group(1)) if failed else PICTURES - pictures_kept(out, expected)
    kept = pictures_kept(out, expected)
    shutil.rmtree(out, ignore_errors=True)
    return kept, failed, relay.connections, wall


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("work")
    parser.add_argument("builds", nargs="+")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--timeout", type=float, default=8)
    parser.add_argument("--freeze-after-kb", type=int, default=2000)
    args = parser.parse_args()
    if not os.environ.get(INSIDE):
        enter_namespace()
    work = os.path.abspath(args.work)
    certs = os.path.join(work, "certs")
    net.make_certificates(certs)
    net.isolate(work, certs)
    expected = make_site(os.path.join(work, "site"))
    nginx = net.start_nginx(os.path.join(work, "nginx"), os.path.join(work, "site"), certs)
    relay = Relay(args.freeze_after_kb * KB)
    results = collections.defaultdict(list)
    try:
        for round_ in range(args.rounds):
            for build in args.builds:
                program = build if build == "curl" else os.path.abspath(build)
                outcome = one_run(program, os.path.join(work, "out"), args.timeout,
                                  expected, relay)
                results[build].append(outcome)
                print(f"round {round_ + 1} {build}: kept {outcome[0]}/{PICTURES}, "
                      f"failed {outcome[1]}, connections {outcome[2]}, {outcome[3]:.1f} s", flush=True)
    finally:
        net.stop(nginx)
    print(f"\n{PICTURES} pictures, first connection silent after {args.freeze_after_kb} KB, "
          f"--timeout {args.timeout:g}, {args.rounds} rounds, medians:\n")
    print("| build | pictures kept | downloads failed | connections | wall time |")
    print("|---|---|---|---|---|")
    for build in args.builds:
        kept, failed, connections, wall = (statistics.median(v) for v in zip(*results[build]))
        print(f"| {build} | {kept:g} of {PICTURES} | {failed:g} | {connections:g} | {wall:.1f} s |")


if __name__ == "__main__":
    sys.exit(main())
