#!/usr/bin/env python3
"""kestrix-get, wget and curl fetching a photo gallery over a slow HTTPS link.

Everything happens inside a network namespace of its own (loopback only),
which this script enters itself with unshare (root needed): there /etc/hosts
maps the CDN's name to 127.0.0.1 and the CA bundle also trusts a test CA.
nginx serves a generated gallery (one page quoting 60 pictures, 42 MB) over
HTTPS with HTTP/2 offered on port 8443; latency_proxy.py sits on port 443
and adds the round trip and slow start of a long link, so the addresses are
plain https://cdn.example/....

For each round-trip time and round, the contenders run one after another,
the order rotating each round; each run has a time limit and must bring all
60 pictures (compared by MD5), else it counts as failed. nginx's access log
gives the connections, full TLS handshakes and protocol of every run.
Prints a Markdown table of medians, ratios to wget and connection counts.

Usage: net.py KESTRIX_GET WORK_FOLDER [--rtt 50,100,200] [--rounds 5]
"""
import argparse
import collections
import datetime
import hashlib
import os
import platform
import random
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.dirname(HERE))
from common import KB, MB, jpeg_like, timed  # noqa: E402

HOST = "cdn.example"
NGINX_PORT = 8443
PROXY_PORT = 443
PICTURES = 60
TOTAL = 42 * MB
SMALLEST, LARGEST = 400 * KB, 1200 * KB
SEED = 12
STAMP = f"gallery-v1-{PICTURES}-{TOTAL}-{SEED}"
SYSTEM_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"
INSIDE = "KESTRIX_NET_BENCH_INSIDE"
CONTENDERS = ("kestrix-get", "wget", "curl")


# ---- the gallery ------------------------------------------------------------

def picture_sizes(rng):
    """60 sizes between 400 and 1200 KB that add up to 42 MB exactly."""
    # Skewed towards the small end so the mean is 716.8 KB.
    sizes = [SMALLEST + int((LARGEST - SMALLEST) * rng.random() ** 1.5) for _ in range(PICTURES)]
    missing = TOTAL - sum(sizes)
    for i in range(PICTURES):
        size = min(LARGEST, max(SMALLEST, sizes[i] + missing // (PICTURES - i)))
        missing -= size - sizes[i]
        sizes[i] = size
    assert missing == 0
    return sizes


def picture_paths():
    rng = random.Random(SEED + 1)
    return [f"/photos/{i:02}-{rng.getrandbits(48):012x}.jpg" for i in range(PICTURES)]


def make_gallery(site):
    """The pictures and the page, made once and kept (same seed, same site)."""
    stamp = os.path.join(site, STAMP)
    if not os.path.exists(stamp):
        shutil.rmtree(site, ignore_errors=True)
        os.makedirs(os.path.join(site, "photos"))
        os.makedirs(os.path.join(site, "gallery"))
        rng = random.Random(SEED)
        for path, size in zip(picture_paths(), picture_sizes(rng)):
            with open(site + path, "wb") as f:
                f.write(jpeg_like(rng, size))
        with open(os.path.join(site, "gallery", "index.html"), "w") as f:
            f.write("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>gallery</title></head><body>\n")
            for n, path in enumerate(picture_paths()):
                f.write(f'<figure><img src="https://{HOST}{path}" alt="photo {n}">'
                        f"<figcaption>photo {n}</figcaption></figure>\n")
            f.write("</body></html>\n")
        open(stamp, "w").close()
    digests = collections.Counter()
    for path in picture_paths():
        with open(site + path, "rb") as f:
            digests[hashlib.md5(f.read()).hexdigest()] += 1
    return digests


def pictures_found(folder, expected):
    """How many of the expected pictures (by MD5) are somewhere under folder."""
    found = collections.Counter()
    for dirpath, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(dirpath, name)
            if SMALLEST <= os.path.getsize(path) <= LARGEST:
                with open(path, "rb") as f:
                    found[hashlib.md5(f.read()).hexdigest()] += 1
    return sum(min(found[d], n) for d, n in expected.items())


# ---- the namespace and its servers -------------------------------------------

def run(*command):
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def make_certificates(folder):
    """A test CA and a certificate for the CDN's name signed by it."""
    if os.path.exists(os.path.join(folder, "server.pem")):
        return
    os.makedirs(folder, exist_ok=True)
    ca_key, ca = os.path.join(folder, "ca.key"), os.path.join(folder, "ca.pem")
    key, csr = os.path.join(folder, "server.key"), os.path.join(folder, "server.csr")
    ext = os.path.join(folder, "server.ext")
    with open(ext, "w") as f:
        f.write(f"subjectAltName=DNS:{HOST}\nbasicConstraints=CA:FALSE\n"
                "keyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n")
    run("openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
        "-nodes", "-keyout", ca_key, "-out", ca, "-days", "3650", "-subj", "/CN=Kestrix bench CA")
    run("openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
        "-keyout", key, "-out", csr, "-subj", f"/CN={HOST}")
    run("openssl", "x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial",
        "-days", "3650", "-extfile", ext, "-out", os.path.join(folder, "server.pem"))


def enter_namespace():
    """Runs this script again in new network, mount and PID namespaces. A
    stopped unshare sends it SIGTERM; when it ends, the kernel ends every
    process it left in them."""
    if os.geteuid() != 0:
        sys.exit("the network bench needs root (unshare, bind mounts, port 443)")
    os.environ[INSIDE] = "1"
    os.execvp("unshare", ["unshare", "--net", "--mount", "--pid", "--fork", "--kill-child=SIGTERM",
                          "--mount-proc", sys.executable, os.path.abspath(__file__)] + sys.argv[1:])


def isolate(temp, certs):
    """Loopback up; our hosts file and a CA bundle that trusts the test CA
    (the system's certificates too, so loading the bundle costs what it does
    on a user's machine)."""
    run("ip", "link", "set", "lo", "up")
    hosts = os.path.join(temp, "hosts")
    with open(hosts, "w") as f:
        f.write(f"127.0.0.1 localhost\n::1 localhost\n127.0.0.1 {HOST}\n")
    bundle = os.path.join(temp, "ca-certificates.crt")
    with open(bundle, "w") as f:
        f.write(open(SYSTEM_BUNDLE).read() + open(os.path.join(certs, "ca.pem")).read())
    run("mount", "--bind", hosts, "/etc/hosts")
    run("mount", "--bind", bundle, SYSTEM_BUNDLE)


NGINX_CONF = """\
worker_processes 1;
{user}
daemon off;
pid {prefix}/nginx.pid;
error_log {prefix}/error.log warn;
events {{ worker_connections 1024; }}
http {{
    types {{ text/html html; image/jpeg jpg; }}
    default_type application/octet-stream;
    log_format bench '$connection $ssl_session_reused $server_protocol $status $body_bytes_sent $request_uri';
    access_log {prefix}/access.log bench;
    client_body_temp_path {prefix}/body;
    proxy_temp_path {prefix}/proxy;
    fastcgi_temp_path {prefix}/fastcgi;
    uwsgi_temp_path {prefix}/uwsgi;
    scgi_temp_path {prefix}/scgi;
    sendfile on;
    keepalive_timeout 75s;
    server {{
        listen 127.0.0.1:{port} ssl http2;
        server_name {host};
        ssl_certificate {certs}/server.pem;
        ssl_certificate_key {certs}/server.key;
        ssl_protocols TLSv1.2 TLSv1.3;
        ssl_session_cache shared:bench:1m;
        root {site};
    }}
}}
"""


def start_nginx(prefix, site, certs):
    os.makedirs(prefix, exist_ok=True)
    conf = os.path.join(prefix, "nginx.conf")
    with open(conf, "w") as f:
        f.write(NGINX_CONF.format(prefix=prefix, site=site, certs=certs, port=NGINX_PORT, host=HOST,
                                  user="user nobody nogroup;" if os.geteuid() == 0 else ""))
    server = subprocess.Popen(["nginx", "-p", prefix, "-c", conf, "-e", os.path.join(prefix, "error.log")],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_for(NGINX_PORT, server, os.path.join(prefix, "error.log"))
    return server


def start_proxy(rtt_ms, connection_log):
    proxy = subprocess.Popen([sys.executable, os.path.join(HERE, "latency_proxy.py"),
                              "--listen", f"127.0.0.1:{PROXY_PORT}", "--to", f"127.0.0.1:{NGINX_PORT}",
                              "--rtt-ms", str(rtt_ms), "--log", connection_log])
    wait_for(PROXY_PORT, proxy, None)
    return proxy


def wait_for(port, process, log):
    for _ in range(200):
        if process.poll() is not None:
            break
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.2).close()
            return
        except OSError:
            time.sleep(0.05)
    detail = open(log).read() if log and os.path.exists(log) else ""
    sys.exit(f"the server on port {port} did not start\n{detail}")


def stop(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


# ---- the runs -------------------------------------------------------------------

class Log:
    """Lines appended to a file since the last look."""

    def __init__(self, path):
        self.path, self.offset = path, 0
        open(path, "a").close()

    def new_lines(self):
        with open(self.path) as f:
            f.seek(self.offset)
            text = f.read()
            self.offset = f.tell()
        return text.splitlines()


def connections(access_lines):
    """(connections, full handshakes, protocols) of nginx log lines."""
    seen, full, protocols = set(), set(), set()
    for line in access_lines:
        number, reused, protocol = line.split()[:3]
        seen.add(number)
        if reused != "r":
            full.add(number)
        protocols.add(protocol)
    return len(seen), len(full), protocols


def commands(kestrix_get, page, urls, list_file, out, render=False):
    # The others fetch the page's links only; so does kestrix-get unless
    # --render asks for its headless browser too.
    kestrix = [kestrix_get, "-q", "--no-probe"] + ([] if render else ["--no-render"])
    return {
        "kestrix-get": kestrix + ["-d", out, page],
        "wget": ["wget", "-q", "-P", out, "-i", list_file],
        "curl": ["curl", "-sS", "--fail", "--parallel", "--parallel-max", "4",
                 "--output-dir", out, "--remote-name-all", page] + urls,
    }


class Result:
    def __init__(self):
        self.walls, self.cpu, self.rss, self.links, self.failures = [], [], [], [], []


def one_run(command, out, time_file, expected, logs, limit):
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    os.sync()
    for log in logs:
        log.new_lines()
    outcome = timed(command, time_file, limit)
    time.sleep(0.2)  # nginx logs a request once its last byte is written
    access, tcp = (log.new_lines() for log in logs)
    got = pictures_found(out, expected)
    shutil.rmtree(out, ignore_errors=True)
    failure = None
    if outcome.timed_out:
        failure = f"stopped at the {limit} s limit"
    elif outcome.code != 0:
        failure = f"exit {outcome.code}"
    if got != PICTURES:
        failure = (failure + ", " if failure else "") + f"{got} of {PICTURES} pictures"
    links = connections(access) + (len(tcp),)
    return outcome, got, links, failure, outcome.stderr.strip()


def sweep(args, rtt, files, expected, results):
    temp, kestrix_get, page, urls, list_file = files
    proxy = start_proxy(rtt, os.path.join(temp, "proxy.log"))
    try:
        logs = [Log(os.path.join(temp, "nginx", "access.log")), Log(os.path.join(temp, "proxy.log"))]
        preflight = subprocess.run(["curl", "-sS", "-o", "/dev/null", page], stderr=subprocess.PIPE, text=True)
        if preflight.returncode != 0:
            sys.exit(f"the gallery is not reachable through the proxy: {preflight.stderr.strip()}")
        names = list(args.contenders)
        for r in range(args.rounds):
            order = names[r % len(names):] + names[:r % len(names)]
            for name in order:
                out = os.path.join(temp, "out-" + name)
                command = commands(kestrix_get, page, urls, list_file, out, args.render)[name]
                outcome, got, links, failure, err = one_run(
                    command, out, os.path.join(temp, name + ".time"), expected, logs, args.limit)
                result = results[(rtt, name)]
                wall = "-" if outcome.timed_out else f"{outcome.wall:.2f} s"
                rss = "-" if outcome.timed_out else f"{outcome.rss / 1024:.1f} MB"
                cpu = "-" if outcome.timed_out else f"{outcome.cpu:.2f} s CPU"
                print(f"{rtt} ms round {r + 1}: {name:12} {wall:>9}  {cpu:>10}  {rss:>8}  "
                      f"{links[0]} conn / {links[1]} full handshakes / {links[3]} tcp  "
                      f"{'/'.join(sorted(links[2]))}  {got} pictures"
                      + (f"  FAILED: {failure}" if failure else ""), flush=True)
                if failure and err:
                    print("    " + err[-500:].replace("\n", "\n    "))
                if failure:
                    result.failures.append(failure)
                else:
                    result.walls.append(outcome.wall)
                    result.cpu.append(outcome.cpu)
                if not outcome.timed_out:
                    result.rss.append(outcome.rss)
                result.links.append(links)
    finally:
        stop(proxy)


def spread(values):
    low, high = min(values), max(values)
    return f"{low}" if low == high else f"{low}–{high}"


def table(args, results, header):
    lines = [header, "",
             "| RTT | program | median time | ÷ wget | rounds (min–max) | CPU (user + sys) "
             "| connections / full TLS handshakes | protocol | peak memory |",
             "|---|---|---|---|---|---|---|---|---|"]
    for rtt in args.rtt:
        wget = results[(rtt, "wget")]
        wget_median = statistics.median(wget.walls) if wget.walls and not wget.failures else None
        for name in args.contenders:
            res = results[(rtt, name)]
            runs = len(res.walls) + len(res.failures)
            conns = spread([c[0] for c in res.links]) + " / " + spread([c[1] for c in res.links])
            protocols = "/".join(sorted(set().union(*(c[2] for c in res.links)))) or "-"
            memory = f"{max(res.rss) / 1024:.1f} MB" if res.rss else "-"
            if res.failures:
                time_cell = f"**FAILED** in {len(res.failures)} of {runs} ({res.failures[0]})"
                ratio, span, cpu = "-", "-", "-"
            else:
                median = statistics.median(res.walls)
                time_cell = f"{median:.1f} s"
                ratio = f"{median / wget_median:.2f}" if wget_median else "-"
                span = f"{min(res.walls):.1f}–{max(res.walls):.1f} s"
                cpu = f"{statistics.median(res.cpu):.2f} s"
            lines.append(f"| {rtt} ms | {name} | {time_cell} | {ratio} | {span} | {cpu} | {conns} "
                         f"| {protocols} | {memory} |")
    return "\n".join(lines)


def versions(kestrix_get):
    def first_line(command):
        try:
            return subprocess.run(command, capture_output=True, text=True).stdout.splitlines()[0]
        except (OSError, IndexError):
            return "?"
    # The last change to the program itself, not to the benches.
    program = ["--", ".", ":(exclude)bench", ":(exclude)scripts/bench"]
    commit = subprocess.run(["git", "-C", ROOT, "log", "-1", "--format=%h %cs"] + program,
                            capture_output=True, text=True).stdout.strip() or "?"
    dirty = subprocess.run(["git", "-C", ROOT, "status", "--porcelain", "--untracked-files=no"] + program,
                           capture_output=True, text=True).stdout.strip()
    nginx = subprocess.run(["nginx", "-v"], capture_output=True, text=True).stderr.strip().split("/")[-1]
    return (f"kestrix-get at {commit}{' (with uncommitted changes)' if dirty else ''}, "
            f"wget {first_line(['wget', '--version']).split()[2]}, {first_line(['curl', '--version']).split(' (')[0]}, "
            f"nginx {nginx}, {platform.python_implementation()} "
            f"{platform.python_version()} proxy")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("kestrix_get")
    parser.add_argument("work")
    parser.add_argument("--rtt", default="50,100,200",
                        help="round-trip times in ms, comma-separated (default 50,100,200)")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--render", action="store_true",
                        help="let kestrix-get render the page in its headless browser too")
    parser.add_argument("--limit", type=int, default=600, help="seconds for one program run (default 600)")
    parser.add_argument("--contenders", default=",".join(CONTENDERS),
                        help=f"comma-separated, from {','.join(CONTENDERS)}")
    args = parser.parse_args()
    args.rtt = [int(x) for x in args.rtt.split(",")]
    args.contenders = args.contenders.split(",")
    if "wget" not in args.contenders or not set(args.contenders) <= set(CONTENDERS):
        parser.error(f"contenders come from {','.join(CONTENDERS)} and include wget")
    kestrix_get = os.path.abspath(args.kestrix_get)
    work = os.path.abspath(args.work)

    if os.environ.get(INSIDE) != "1":
        os.makedirs(work, exist_ok=True)
        make_gallery(os.path.join(work, "site"))
        make_certificates(os.path.join(work, "certs"))
        enter_namespace()

    # PID 1 of the namespace: SIGTERM must end the run through the cleanup.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    started, load_before = time.monotonic(), os.getloadavg()[0]
    site, certs = os.path.join(work, "site"), os.path.join(work, "certs")
    expected = make_gallery(site)
    temp = tempfile.mkdtemp(prefix="run-", dir=work)
    nginx = None
    try:
        isolate(temp, certs)
        nginx = start_nginx(os.path.join(temp, "nginx"), site, certs)
        page = f"https://{HOST}/gallery/index.html"
        urls = [f"https://{HOST}{p}" for p in picture_paths()]
        list_file = os.path.join(temp, "links.txt")
        with open(list_file, "w") as f:
            f.write("\n".join([page] + urls) + "\n")
        print(f"gallery: {PICTURES} pictures, {TOTAL / MB:.0f} MB, {page}; "
              f"RTT {', '.join(map(str, args.rtt))} ms; {args.rounds} rounds", flush=True)
        results = collections.defaultdict(Result)
        for rtt in args.rtt:
            sweep(args, rtt, (temp, kestrix_get, page, urls, list_file), expected, results)
    finally:
        if nginx:
            stop(nginx)
        shutil.rmtree(temp, ignore_errors=True)

    failed = any(r.failures for r in results.values())
    minutes = (time.monotonic() - started) / 60
    header = (f"### {datetime.date.today()}, {os.cpu_count()} cores, load average "
              f"{load_before:.1f} before and {os.getloadavg()[0]:.1f} after\n\n"
              f"`scripts/bench net --rtt {','.join(map(str, args.rtt))} --rounds {args.rounds}"
              + ("" if tuple(args.contenders) == CONTENDERS else f" --contenders {','.join(args.contenders)}")
              + f"` "
              f"({minutes:.0f} minutes); {versions(kestrix_get)}. "
              + ("Some runs **FAILED**: see the table." if failed else
                 f"Every run of every contender brought all {PICTURES} pictures."))
    print()
    print(table(args, results, header))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
