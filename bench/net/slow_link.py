#!/usr/bin/env python3
"""kestrix-get and a one-at-a-time client over a slow HTTPS link: how many
pictures each keeps, and in what time.

The gallery, namespace, certificates and nginx are those of net.py (60
pictures, 42 MB, https://cdn.example/..., HTTP/2 offered); latency_proxy.py
adds the round trip and a shared rate limit on the way to the client. Both
sides get the same time limit per file: `kestrix-get --timeout T` against
`curl --max-time T -K list`, which fetches the links one after another over
one connection. Rounds alternate the order. Prints, per side, the pictures
kept in each round and the median wall time, and the ratio of medians.

Usage: slow_link.py KESTRIX_GET WORK_FOLDER [--rtt 100] [--rate-kbit 4000]
       [--timeout 5] [--rounds 3]
"""
import argparse
import os
import shutil
import signal
import statistics
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.dirname(HERE))
import net  # noqa: E402
from common import timed  # noqa: E402

INSIDE = "KESTRIX_SLOW_LINK_INSIDE"
SIDES = ("kestrix-get", "curl one at a time")


def start_proxy(args, connection_log):
    import subprocess
    proxy = subprocess.Popen([sys.executable, os.path.join(HERE, "latency_proxy.py"),
                              "--listen", f"127.0.0.1:{net.PROXY_PORT}",
                              "--to", f"127.0.0.1:{net.NGINX_PORT}", "--rtt-ms", str(args.rtt),
                              "--rate-kbit", str(args.rate_kbit), "--log", connection_log])
    net.wait_for(net.PROXY_PORT, proxy, None)
    return proxy


def commands(args, kestrix_get, page, curl_list, out):
    limit = str(args.timeout)
    return {
        "kestrix-get": [kestrix_get] + ([] if args.log else ["-q"])
        + ["--no-probe", "--no-render", "--timeout", limit, "-d", out, page],
        "curl one at a time": ["curl", "-sS", "--max-time", limit, "--output-dir", out, "-K", curl_list],
    }


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("kestrix_get")
    parser.add_argument("work")
    parser.add_argument("--rtt", type=int, default=100)
    parser.add_argument("--rate-kbit", type=int, default=4000)
    parser.add_argument("--timeout", type=int, default=5)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--log", help="keep kestrix-get's run log of each round in LOG.N")
    args = parser.parse_args()
    kestrix_get = os.path.abspath(args.kestrix_get)
    work = os.path.abspath(args.work)

    if os.environ.get(INSIDE) != "1":
        os.makedirs(work, exist_ok=True)
        net.make_gallery(os.path.join(work, "site"))
        net.make_certificates(os.path.join(work, "certs"))
        if os.geteuid() != 0:
            sys.exit("the network bench needs root (unshare, bind mounts, port 443)")
        os.environ[INSIDE] = "1"
        os.execvp("unshare", ["unshare", "--net", "--mount", "--pid", "--fork", "--kill-child=SIGTERM",
                              "--mount-proc", sys.executable, os.path.abspath(__file__)] + sys.argv[1:])

    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    site, certs = os.path.join(work, "site"), os.path.join(work, "certs")
    expected = net.make_gallery(site)
    temp = tempfile.mkdtemp(prefix="slow-", dir=work)
    nginx = proxy = None
    kept = {side: [] for side in SIDES}
    walls = {side: [] for side in SIDES}
    try:
        net.isolate(temp, certs)
        nginx = net.start_nginx(os.path.join(temp, "nginx"), site, certs)
        proxy = start_proxy(args, os.path.join(temp, "proxy.log"))
        page = f"https://{net.HOST}/gallery/index.html"
        curl_list = os.path.join(temp, "list.txt")
        with open(curl_list, "w") as f:
            for path in net.picture_paths():
                f.write(f'url = "https://{net.HOST}{path}"\noutput = "{os.path.basename(path)}"\n')
        print(f"{net.PICTURES} pictures, {net.TOTAL / net.MB:.0f} MB; RTT {args.rtt} ms, "
              f"{args.rate_kbit} kbit/s, {args.timeout} s per file; {args.rounds} rounds", flush=True)
        for r in range(args.rounds):
            order = SIDES if r % 2 == 0 else SIDES[::-1]
            for side in order:
                out = os.path.join(temp, "out")
                shutil.rmtree(out, ignore_errors=True)
                os.makedirs(out)
                command = commands(args, kestrix_get, page, curl_list, out)[side]
                if args.log and side == "kestrix-get":
                    command = ["sh", "-c", '"$@" > "$0"', f"{args.log}.{r + 1}"] + command
                outcome = timed(command, os.path.join(temp, "time"), 1800)
                got = net.pictures_found(out, expected)
                shutil.rmtree(out, ignore_errors=True)
                kept[side].append(got)
                walls[side].append(outcome.wall)
                print(f"round {r + 1}: {side:20} {outcome.wall:7.1f} s  {got} of {net.PICTURES} kept", flush=True)
    finally:
        for process in (proxy, nginx):
            if process:
                net.stop(process)
        shutil.rmtree(temp, ignore_errors=True)

    print()
    print(f"| side | pictures kept (each round) | median wall time | ÷ one at a time |")
    print("|---|---|---|---|")
    serial = statistics.median(walls["curl one at a time"])
    for side in SIDES:
        median = statistics.median(walls[side])
        print(f"| {side} | {', '.join(map(str, kept[side]))} of {net.PICTURES} | {median:.1f} s "
              f"| {median / serial:.2f} |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
