#!/usr/bin/env python3
"""How many of the photos of real saved pages kestrix-get keeps, and at what size.

Run as root. The script makes a network namespace of its own (kxpic-PID,
loopback only, deleted at the end) and runs itself again inside it under
unshare --mount --pid, so every bind mount and process goes when it ends.
Inside:
  - /etc/hosts (bind mount) maps every host the corpus pages name to
    127.0.0.1, and /etc/resolv.conf names no server, so nothing else resolves;
  - a CA made here with openssl signs one certificate for all those hosts;
    kestrix-get is given it through SSL_CERT_FILE and CURL_CA_BUNDLE, and the
    system bundle with the CA appended is bind-mounted over
    /etc/ssl/certs/ca-certificates.crt for builds that read only that;
  - one server answers on ports 80 and 443: each page at its own address,
    every picture address at the size inventory.py gives it (a JPEG start,
    then bytes that depend only on the address, so a kept file's digest names
    the address it came from), anything else 404;
  - the headless browser trusts the NSS store of its own fresh profile, not
    the bundle, so the bench puts a chromium-headless-shell ahead on PATH that
    adds --ignore-certificate-errors: the rendered pass does not verify TLS
    here (it still only reaches the local server: nothing else resolves).
Then kestrix-get -q --no-probe runs on each page, with and without
--no-render, and the kept files are scored against the page's reference.

Usage: bench.py KESTRIX_GET WORK_FOLDER [--pages a,b] [--modes no-render,render] [--label before]
                [--kestrix-args=--no-picture-pass]
"""
import argparse
import hashlib
import http.server
import json
import os
import random
import shutil
import socketserver
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import inventory  # noqa: E402

CORPUS = os.path.join(HERE, "corpus")
INSIDE = "KESTRIX_PICTURES_BENCH_INSIDE"
SYSTEM_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"
BROWSER = "/usr/bin/chromium-headless-shell"
RUN_LIMIT = 600
JPEG_START = bytes.fromhex("ffd8ffe000104a46494600010100000100010000")


def load_pages(names):
    pages = []
    for f in sorted(os.listdir(CORPUS)):
        if f.endswith(".json") and (not names or f[:-5] in names):
            with open(os.path.join(CORPUS, f), encoding="utf-8") as j:
                page = json.load(j)
            with open(os.path.join(CORPUS, f[:-5] + ".html"), "rb") as h:
                page["body"] = h.read()
            pages.append(page)
    return pages


def hosts_of(pages):
    hosts = set()
    for page in pages:
        hosts.add(urllib.parse.urlsplit(page["url"]).hostname)
        text = page["body"].decode("utf-8", "replace")
        for variant in inventory.unescaped_variants(text):
            for m in inventory.ABSOLUTE.finditer(variant):
                host = urllib.parse.urlsplit(("https:" + m.group(0)) if m.group(0).startswith("//") else m.group(0)).hostname
                if host and all(c.isalnum() or c in ".-" for c in host) and "." in host and len(host) < 200:
                    hosts.add(host.lower())
    return sorted(hosts)


def picture_body(url, size):
    """The same picture at the same size is the same file, whatever else the
    query asks, as from a real picture server; anything else differs."""
    parts = urllib.parse.urlsplit(url)
    rng = random.Random(hashlib.sha256(f"{parts.netloc}{parts.path} {size}".encode()).digest())
    return JPEG_START + rng.randbytes(max(0, size - len(JPEG_START)))


class Site:
    """What the server answers, and the record of every picture it served."""

    def __init__(self, pages, served_log):
        self.pages = {p["url"]: p["body"] for p in pages}
        self.sizes = {}
        for p in pages:
            self.sizes.update(p["sizes"])
        self.served_log = served_log
        self.requests_log = os.path.join(os.path.dirname(served_log), "requests.log")
        if os.path.exists(self.requests_log):
            os.remove(self.requests_log)
        self.lock = threading.Lock()

    def note_request(self, url, status, agent):
        with self.lock, open(self.requests_log, "a") as log:
            log.write(f"{status} {url} {agent}\n")

    def answer(self, url):
        for candidate in (url, url.rstrip("/"), url + "/"):
            if candidate in self.pages:
                return 200, "text/html; charset=utf-8", self.pages[candidate]
        size = self.sizes.get(url)
        if size is None:
            alt = inventory.canonical(url, url)
            size = self.sizes.get(alt) if alt else None
        if size is None and inventory.is_picture(url):
            size = inventory.size_of(url)[2]
        if size is None:
            return 404, "text/html", b"<html><body>Not found</body></html>"
        body = picture_body(url, size)
        with self.lock, open(self.served_log, "a") as log:
            log.write(json.dumps({"url": url, "md5": hashlib.md5(body).hexdigest(), "bytes": size}) + "\n")
        return 200, "image/jpeg", body


def make_handler(site, scheme):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def do_GET(self):
            host = (self.headers.get("Host") or "").split(":")[0].lower()
            url = f"{scheme}://{host}{self.path}"
            status, kind, body = site.answer(url)
            site.note_request(url, status, self.headers.get("User-Agent", ""))
            self.send_response(status)
            self.send_header("Content-Type", kind)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def do_HEAD(self):
            self.do_GET()

        def log_message(self, *args):
            pass

    return Handler


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def make_certificates(folder, hosts):
    os.makedirs(folder, exist_ok=True)
    ca_key, ca_cert = os.path.join(folder, "ca.key"), os.path.join(folder, "ca.pem")
    key, csr, cert = (os.path.join(folder, n) for n in ("site.key", "site.csr", "site.pem"))
    ext = os.path.join(folder, "site.ext")
    run = lambda *a: subprocess.run(a, check=True, capture_output=True)  # noqa: E731
    run("openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
        "-keyout", ca_key, "-out", ca_cert, "-days", "2", "-subj", "/CN=kestrix pictures bench CA")
    with open(ext, "w") as f:
        f.write("basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n")
        f.write("subjectAltName=" + ",".join(f"DNS:{h}" for h in hosts) + "\n")
    run("openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", key,
        "-out", csr, "-subj", "/CN=kestrix pictures bench")
    run("openssl", "x509", "-req", "-in", csr, "-CA", ca_cert, "-CAkey", ca_key, "-CAcreateserial",
        "-out", cert, "-days", "2", "-extfile", ext)
    bundle = os.path.join(folder, "bundle.pem")
    with open(bundle, "wb") as out:
        with open(SYSTEM_BUNDLE, "rb") as system:
            out.write(system.read())
        with open(ca_cert, "rb") as ca:
            out.write(ca.read())
    return cert, key, bundle


def bind(source, target):
    subprocess.run(["mount", "--bind", source, target], check=True)


def start_servers(site, cert, key):
    plain = Server(("127.0.0.1", 80), make_handler(site, "http"))
    secure = Server(("127.0.0.1", 443), make_handler(site, "https"))
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    context.set_alpn_protocols(["http/1.1"])
    secure.socket = context.wrap_socket(secure.socket, server_side=True)
    for s in (plain, secure):
        threading.Thread(target=s.serve_forever, daemon=True).start()


def browser_wrapper(folder):
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "chromium-headless-shell")
    with open(path, "w") as f:
        f.write(f'#!/bin/sh\nexec {BROWSER} --ignore-certificate-errors "$@"\n')
    os.chmod(path, 0o755)
    return folder


def served_digests(served_log):
    """Every address served with each body."""
    digests = {}
    if os.path.exists(served_log):
        with open(served_log) as f:
            for line in f:
                r = json.loads(line)
                digests.setdefault(r["md5"], set()).add(r["url"])
    return digests


def best_address(page, addresses):
    """Of the addresses that gave one body, the one that counts most: a
    largest rendition of a photo, else any rendition, else any address."""
    def rank(u):
        for p in page["photos"]:
            if u in p["largest"]:
                return 0
            if u in p["renditions"]:
                return 1
        return 2
    return sorted(addresses, key=lambda u: (rank(u), u))[0]


def reference_digests(page):
    """The body of every rendition of the page's photos, as the server makes
    it: a kept file with one of these contents is that rendition, whatever
    address brought it."""
    digests = {}
    for p in page["photos"]:
        for u in p["renditions"]:
            body = picture_body(u, page["sizes"][u])
            digests.setdefault(hashlib.md5(body).hexdigest(), set()).add(u)
    return digests


def score(page, run_folder, served):
    digests = reference_digests(page)
    for digest, addresses in served.items():
        digests.setdefault(digest, set()).update(addresses)
    kept = []
    for root, _, files in os.walk(run_folder):
        for name in files:
            if name.endswith(".part"):
                continue
            with open(os.path.join(root, name), "rb") as f:
                addresses = digests.get(hashlib.md5(f.read()).hexdigest())
                kept.append(best_address(page, addresses) if addresses else "?" + name)
    photos = [p for p in page["photos"] if p["counted"]]
    of_photo = {}
    for i, p in enumerate(page["photos"]):
        for u in p["renditions"]:
            of_photo[u] = i
    largest = sum(1 for p in photos if any(u in kept for u in p["largest"]))
    any_size = sum(1 for p in photos if any(u in kept for u in p["renditions"]))
    unwanted = []
    seen = set()
    # A photo kept once is wanted; every further copy of it is not.
    for u in sorted(kept, key=lambda u: (of_photo.get(u, -1), u not in page["photos"][of_photo[u]]["largest"]
                                         if u in of_photo else True)):
        i = of_photo.get(u)
        if i is None or i in seen:
            unwanted.append(u)
        else:
            seen.add(i)
    return {"photos": len(photos), "largest": largest, "any": any_size, "unwanted": len(unwanted),
            "kept": len(kept), "unwanted_files": unwanted}


def run_page(kestrix, page, mode, work, env, digests_log, extra_args):
    out = os.path.join(work, "runs", mode, page["name"])
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    command = [kestrix, "--no-probe", "-d", out]
    if mode == "no-render":
        command.append("--no-render")
    command += extra_args
    command.append(page["url"])
    started = time.monotonic()
    try:
        done = subprocess.run(command, env=env, capture_output=True, timeout=RUN_LIMIT)
        status = done.returncode
    except subprocess.TimeoutExpired:
        status = "timeout"
    seconds = time.monotonic() - started
    if status != "timeout":
        with open(out + ".log", "wb") as log:
            log.write(done.stdout + done.stderr)
    result = score(page, out, served_digests(digests_log))
    result.update({"page": page["name"], "mode": mode, "status": status, "seconds": round(seconds, 1)})
    return result


def read_log(work, mode, page):
    path = os.path.join(work, "runs", mode, page["name"] + ".log")
    if not os.path.exists(path):
        return None
    with open(path, "rb") as f:
        return f.read()


def inside(args):
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    pages = load_pages(args.pages.split(",") if args.pages else None)
    work = os.path.abspath(args.work)
    os.makedirs(work, exist_ok=True)
    hosts = hosts_of(pages)
    cert, key, bundle = make_certificates(os.path.join(work, "certs"), hosts)
    with open(os.path.join(work, "hosts"), "w") as f:
        f.write("127.0.0.1 localhost\n" + "".join(f"127.0.0.1 {h}\n" for h in hosts))
    with open(os.path.join(work, "resolv.conf"), "w") as f:
        f.write("# nothing resolves but /etc/hosts\n")
    bind(os.path.join(work, "hosts"), "/etc/hosts")
    bind(os.path.join(work, "resolv.conf"), "/etc/resolv.conf")
    bind(bundle, SYSTEM_BUNDLE)
    served = os.path.join(work, "served.jsonl")
    if os.path.exists(served):
        os.remove(served)
    start_servers(Site(pages, served), cert, key)
    env = dict(os.environ, SSL_CERT_FILE=bundle, CURL_CA_BUNDLE=bundle,
               PATH=browser_wrapper(os.path.join(work, "browser")) + ":" + os.environ.get("PATH", "/usr/bin:/bin"))
    for proxy in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"):
        env.pop(proxy, None)
    results = []
    for mode in args.modes.split(","):
        for page in pages:
            r = run_page(os.path.abspath(args.kestrix), page, mode, work, env, served, args.kestrix_args.split())
            results.append(r)
            print(f"{mode:9} {r['page']:22} photos {r['photos']:3}  largest {r['largest']:3}  any size {r['any']:3}  "
                  f"unwanted {r['unwanted']:3}  kept {r['kept']:3}  {r['seconds']:6.1f} s  exit {r['status']}",
                  flush=True)
    summarize(args, pages, work, results)


def rescore(args):
    """Scores the runs already in WORK again (after a change of references)."""
    pages = load_pages(args.pages.split(",") if args.pages else None)
    work = os.path.abspath(args.work)
    served = served_digests(os.path.join(work, "served.jsonl"))
    results = []
    for mode in args.modes.split(","):
        for page in pages:
            r = score(page, os.path.join(work, "runs", mode, page["name"]), served)
            r.update({"page": page["name"], "mode": mode, "status": "rescored", "seconds": 0})
            results.append(r)
            print(f"{mode:9} {r['page']:22} photos {r['photos']:3}  largest {r['largest']:3}  any size {r['any']:3}  "
                  f"unwanted {r['unwanted']:3}  kept {r['kept']:3}", flush=True)
    summarize(args, pages, work, results)


def summarize(args, pages, work, results):
    modes = args.modes.split(",")
    if "render" in modes and "no-render" in modes:
        # Whether rendering changed anything the run reported.
        same = [p["name"] for p in pages if read_log(work, "render", p) == read_log(work, "no-render", p)]
        print(f"\nlog with the browser byte-identical to the log without it: {len(same)} of {len(pages)} pages")
        for p in pages:
            if p["name"] not in same:
                print(f"  differs: {p['name']}")
    with open(os.path.join(work, f"results-{args.label}.json"), "w") as f:
        json.dump(results, f, indent=1)
    print()
    print(f"| mode | photos | kept at the largest size | kept at any size | unwanted files kept |")
    print("|---|---|---|---|---|")
    for mode in args.modes.split(","):
        rs = [r for r in results if r["mode"] == mode]
        photos = sum(r["photos"] for r in rs)
        largest, any_size = sum(r["largest"] for r in rs), sum(r["any"] for r in rs)
        print(f"| {mode} | {photos} | {largest} ({largest / max(photos, 1):.2f}) | {any_size} "
              f"({any_size / max(photos, 1):.2f}) | {sum(r['unwanted'] for r in rs)} |")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("kestrix")
    parser.add_argument("work")
    parser.add_argument("--pages", default="")
    parser.add_argument("--modes", default="no-render,render")
    parser.add_argument("--label", default="run")
    parser.add_argument("--kestrix-args", default="", help="more options for kestrix-get, e.g. --no-picture-pass")
    parser.add_argument("--rescore", action="store_true", help="score the runs already in WORK again")
    args = parser.parse_args()
    if args.rescore:
        return rescore(args)
    if os.environ.get(INSIDE):
        return inside(args)
    if os.geteuid() != 0:
        sys.exit("bench.py needs root (network namespace, bind mounts)")
    needed = ["ip", "unshare", "mount", "openssl"]
    if "render" in args.modes.split(","):
        needed.append(BROWSER)
    missing = [n for n in needed if not shutil.which(n)]
    if missing:
        sys.exit("bench.py needs " + ", ".join(missing) + " (iproute2, util-linux, openssl, chromium-headless-shell)")
    if not any(f.endswith(".html") for f in os.listdir(CORPUS)):
        sys.exit("no pages in " + CORPUS + ": run make_corpus.py first (see README.md)")
    name = f"kxpic-{os.getpid()}"
    subprocess.run(["ip", "netns", "add", name], check=True)
    try:
        env = dict(os.environ, **{INSIDE: "1"})
        return subprocess.run(["ip", "netns", "exec", name, "unshare", "--mount", "--pid", "--fork",
                               "--kill-child=SIGTERM", "--mount-proc", sys.executable, os.path.abspath(__file__)]
                              + sys.argv[1:], env=env).returncode
    finally:
        subprocess.run(["ip", "netns", "delete", name])


if __name__ == "__main__":
    sys.exit(main())
