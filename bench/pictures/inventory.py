"""Every picture address a saved page names, with the size the bench serves.

A picture address is any address with a path segment ending in .jpg, .jpeg,
.png, .webp, .gif, .avif or .bmp (so also /f/x/name.jpg/v1/fill/...), written
in any of the forms pages use: absolute, protocol-relative, root-relative in
an attribute, inside script data with its slashes escaped once or twice, or
as a srcset candidate. Each is resolved against the page's address.

Sizes of one address (the rule README.md states): the pixel size the page
states beside it ("width" and "height" next to it in script data, or the
file's own size on the picture element), else the
one in the address (WxH, w_W,h_H, a width parameter or path part, a site's
size letter or word), else its srcset width descriptor; a width without a
height means a 3:2 picture. Where nothing states it, a photo-like address
counts as 1600x1067 and furniture (svg, ico, gif, or a name saying logo,
icon, sprite, avatar, badge, favicon, placeholder, spacer, pixel) as 64x64.
A body is 0.4 bytes per pixel (a JPEG of quality about 85), at least 2 KB.
make_corpus.py then sizes the renditions of one picture together.
"""
import html
import re
import urllib.parse

PICTURE_EXT = re.compile(r"\.(?:jpe?g|png|webp|gif|avif|bmp)(?:$|[/?#&])", re.I)
FURNITURE = re.compile(r"(?:\.svg|\.ico|\.gif)(?:$|\?)|logo|icon|sprite|avatar|badge|favicon|placeholder|spacer|pixel",
                       re.I)
ABSOLUTE = re.compile(r"(?:https?:)?//[A-Za-z0-9][A-Za-z0-9.-]*\.[A-Za-z]{2,}(?::\d+)?/[^\s\"'<>\\{}|^`]*")
ATTRIBUTE = re.compile(r"""\b(?:src|href|srcset|data-[\w-]+|content|poster)\s*=\s*["']?(/[^/"'\s>][^"'\s>]*)""", re.I)
SRCSET = re.compile(r"""\b(?:data-)?srcset\s*=\s*(?:"([^"]*)"|'([^']*)')""", re.I)

BYTES_PER_PIXEL = 0.4
SMALLEST = 2048
PHOTO_DEFAULT = (1600, 1067)
FURNITURE_DEFAULT = (64, 64)
FLICKR_LETTERS = {"s": 75, "q": 150, "t": 100, "m": 240, "n": 320, "w": 400, "z": 640, "c": 800,
                  "b": 1024, "h": 1600, "k": 2048, "3k": 3072, "4k": 4096, "5k": 5120, "6k": 6144, "o": 3000}


def unescaped_variants(text):
    """The text as written and as script data means it (escaped once or twice)."""
    once = (text.replace("\\\\/", "/").replace("\\/", "/").replace("\\\\u002F", "/").replace("\\u002F", "/")
            .replace("\\\\u002f", "/").replace("\\u002f", "/").replace("\\u0026", "&").replace("\\\\u0026", "&"))
    entities = html.unescape(once)
    return [text, once, entities]


# Pages about a picture, named like one.
NOT_PICTURE = re.compile(r"/wiki/(?:File|Datei|Image):")


def is_picture(url):
    path = urllib.parse.urlsplit(url).path
    return bool(PICTURE_EXT.search(path + "?")) and not NOT_PICTURE.search(path)


def canonical(raw, base):
    raw = html.unescape(raw).strip().rstrip(",;")
    # An address may hold parentheses; one closing more than it opens ends a url(...).
    while raw.endswith(")") and raw.count(")") > raw.count("("):
        raw = raw[:-1]
    if raw.startswith("//"):
        raw = urllib.parse.urlsplit(base).scheme + ":" + raw
    url = urllib.parse.urljoin(base, raw)
    parts = urllib.parse.urlsplit(url)
    if parts.scheme not in ("http", "https") or not parts.hostname:
        return None
    return urllib.parse.urlunsplit((parts.scheme, parts.netloc.lower(), parts.path, parts.query, ""))


def srcset_candidates(value):
    """(address, width or None) for each candidate of a srcset value."""
    out = []
    i, n = 0, len(value)
    while i < n:
        while i < n and (value[i].isspace() or value[i] == ","):
            i += 1
        start = i
        while i < n and not value[i].isspace():
            i += 1
        url = value[start:i]
        descriptor_start = i
        while i < n and value[i] != ",":
            i += 1
        if url.endswith(","):
            url = url.rstrip(",")
            i = descriptor_start
        descriptor = value[descriptor_start:i].strip()
        width = int(descriptor[:-1]) if re.fullmatch(r"\d+w", descriptor) else None
        if url:
            out.append((url, width))
    return out


JSON_AFTER = re.compile(r'"?\s*,\s*"width"\s*:\s*(\d+)\s*,\s*"height"\s*:\s*(\d+)')
JSON_BEFORE = re.compile(r'"width"\s*:\s*(\d+)\s*,\s*"height"\s*:\s*(\d+)\s*,\s*"\w+"\s*:\s*"$')


IMG_WITH_FILE_SIZE = re.compile(r'<img\b[^>]*?data-file-width="(\d+)"\s+data-file-height="(\d+)"[^>]*>', re.I)


def pictures(text, base):
    """{canonical address: (width, height) stated beside it, or None} of every
    picture the page names. Stated sizes are srcset width descriptors and a
    "width" and "height" next to the address in script data."""
    found = {}

    def add(raw, stated=None):
        url = canonical(raw, base)
        if url and is_picture(url):
            if url in found and found[url] and found[url][1]:
                return  # a width and height stated once stay
            if stated or url not in found:
                old = found.get(url)
                found[url] = max(stated or (0, 0), old or (0, 0)) if (stated or old) else None

    # A picture element may state the size of the file itself (MediaWiki's
    # data-file-width and data-file-height): that is the original's size.
    for tag in IMG_WITH_FILE_SIZE.finditer(text):
        size = (int(tag.group(1)), int(tag.group(2)))
        for m in ABSOLUTE.finditer(tag.group(0)):
            url = canonical(m.group(0), base)
            if url and is_picture(url) and dimensions_in_address(url) == (None, None):
                found[url] = size

    for variant in unescaped_variants(text):
        for m in ABSOLUTE.finditer(variant):
            after = JSON_AFTER.match(variant, m.end(), m.end() + 80)
            before = JSON_BEFORE.search(variant[max(0, m.start() - 80):m.start()])
            stated = after or before
            add(m.group(0), (int(stated.group(1)), int(stated.group(2))) if stated else None)
        for m in ATTRIBUTE.finditer(variant):
            add(m.group(1))
        for m in SRCSET.finditer(variant):
            for url, width in srcset_candidates(m.group(1) or m.group(2) or ""):
                add(url, (width, 0) if width else None)
    return found


def dimensions_in_address(url):
    parts = urllib.parse.urlsplit(url)
    path, query = parts.path, urllib.parse.parse_qs(parts.query)

    def q(*names):
        for name in names:
            if name in query and query[name][0].isdigit():
                return int(query[name][0])
        return None

    m = re.search(r"staticflickr\.com/.*_([a-z0-9]{1,2})\.(?:jpg|png|gif)$", url)
    if m and m.group(1) in FLICKR_LETTERS:
        return FLICKR_LETTERS[m.group(1)], None
    if "staticflickr.com" in url and re.search(r"/\d+_[0-9a-f]+\.jpg$", path):
        return 500, None
    # The article shows a 640-wide copy and links the large one under /l/im/.
    if parts.hostname == "image.itmedia.co.jp" and "/articles/" in path and not path.startswith("/l/im/"):
        return 640, None
    m = re.search(r"_(?:quad|square)(\d+)\.", path)
    if m:
        return int(m.group(1)), int(m.group(1))
    m = re.search(r"_(standard|large|xlarge)\.", path)
    if m:
        return {"standard": 500, "large": 1024, "xlarge": 1600}[m.group(1)], None
    # An image service's address: the crop of the original, then the output size.
    m = re.search(r"/thumbor/(?:[^/]+=/)?(?:\d+x\d+:\d+x\d+/)?(\d+)x(\d+)/", path)
    if m:
        return int(m.group(1)), int(m.group(2)) or None
    m = re.search(r"w_(\d+),h_(\d+)", path)
    if m:
        return int(m.group(1)), int(m.group(2))
    m = re.search(r"(\d{2,5})x(\d{2,5})", path)
    if m:
        return int(m.group(1)), int(m.group(2))
    w, h = q("w", "width", "resize_w", "imwidth"), q("h", "height")
    if "resize" in query:
        m = re.match(r"(\d+)[x,](\d+)", query["resize"][0])
        if m:
            return int(m.group(1)), int(m.group(2))
    if w:
        return w, h
    # Sites that put a width alone at the end of the name (Tumblr's _1280,
    # The Guardian's master/3003.jpg); elsewhere such a number is often a year.
    if re.search(r"media\.tumblr\.com|pixabay\.com", url):
        m = re.search(r"_(\d{3,4})\.(?:jpe?g|png|gif|webp)$", path)
        if m:
            return int(m.group(1)), None
    if "guim.co.uk" in url:
        m = re.search(r"/(\d{3,4})\.(?:jpe?g|png|webp)$", path)
        if m:
            return int(m.group(1)), None
    for pattern in (r"[/-](\d{2,4})px-", r"/news/(\d{2,4})/", r"/(?:ace|images)/[a-z]+/(\d{2,4})/",
                    r"/s(\d{2,4})x\d+/", r"/(\d{3,4})w/", r"/w(\d{3,4})/", r"/(\d{2,4})x/"):
        m = re.search(pattern, path)
        if m:
            return int(m.group(1)), None
    return None, None


def size_of(url, stated=None):
    """(width, height, bytes, why) the bench serves for a picture address."""
    w, h = dimensions_in_address(url)
    why = "address"
    if stated and (stated[1] or not w):
        (w, h), why = stated, "stated"
    if not w:
        w, h = FURNITURE_DEFAULT if FURNITURE.search(url) else PHOTO_DEFAULT
        why = "default"
    if not h:
        h = w * 2 // 3
    return w, h, max(SMALLEST, int(w * h * BYTES_PER_PIXEL)), why
