"""Which picture addresses are renditions of one picture.

Two addresses are renditions of one picture when the site names the same
picture in both and only the size differs: the key is the address with the
size parts taken out (site by site where the site puts the size elsewhere).
"""
import re
import urllib.parse

SITE_KEYS = [
    (r"staticflickr\.com/\d+/(\d+)_", "flickr:{}"),
    (r"upload\.wikimedia\.org/wikipedia/\w+/(?:thumb/)?[0-9a-f]/[0-9a-f]{2}/([^/]+)", "wikimedia:{}"),
    (r"wixmp\.com/f/[^/]+/([^/?]+?)(?:\.\w+)?(?:/|\?|$)", "deviantart:{}"),
    (r"i\.guim\.co\.uk/img/[^/]+/([0-9a-f]{20,})/", "guardian:{}"),
    (r"media\.tumblr\.com/(?:[0-9a-f]+/)?(?:tumblr_)?([A-Za-z0-9]{15,})", "tumblr:{}"),
    (r"ichef\.bbci\.co\.uk/.*?/(?:cpsprodpb|branded_news|branded_sport|live-experience|ic/[^/]+)/([^.]+)", "bbc:{}"),
    (r"ichef\.bbci\.co\.uk/(?:news|images/ic|ace/\w+)/[^/]+/([^/]+/[^/]+?)(?:\.\w+)+$", "bbc:{}"),
    (r"deviantart\.com/download/\d+/([^/?]+?)\.\w+(?:\?|$)", "deviantart:{}"),
    (r"mashable\.com/imagery/\w+/([A-Za-z0-9]+)/", "mashable:{}"),
    (r"image\.itmedia\.co\.jp/(?:l/im/)?(.*/)(?:l_)?([^/]+)$", None),
    (r"/thumbor/.*?/uploads/chorus_(?:asset|image)/(?:file|image)/(\d+)/", "vox:{}"),
    (r"c\.files\.bbci\.co\.uk/([^.]+)", "bbc:{}"),
    (r"i\.pinimg\.com/[^/]+/([0-9a-f/]+)\.", "pinterest:{}"),
    (r"drscdn\.500px\.org/photo/(\d+)/", "500px:{}"),
    (r"23hq\.com/\d+/(\d+)_", "23hq:{}"),
]

SIZE_PARTS = [r"-\d{2,5}x\d{2,5}(?=\.\w+$)", r"_\d{2,5}x\d{2,5}", r"/\d{2,5}x\d{2,5}/", r"/w_\d+,h_\d+[^/]*",
              r"/\d{2,4}px-[^/]+$", r"_\d{3,4}(?=\.\w+$)", r"/(?:\d{3,4}w|w\d{3,4})/", r"@\dx(?=\.\w+$)"]


def key(url):
    # A resizing proxy's address holds the picture's own address, encoded.
    inner = re.search(r"(https?)%3A(?://|%2F%2F)(.+)$", url, re.I)
    if inner:
        return key(urllib.parse.unquote(inner.group(1) + "://" + inner.group(2).split("?")[0]))
    for pattern, form in SITE_KEYS:
        m = re.search(pattern, url)
        if m:
            return form.format(m.group(1)) if form else "itmedia:" + m.group(1) + m.group(2)
    parts = urllib.parse.urlsplit(url)
    path = parts.path
    for pattern in SIZE_PARTS:
        path = re.sub(pattern, "/" if pattern.startswith("/") and pattern.endswith("/") else "", path)
    path = re.sub(r"\.webp$", "", path) if re.search(r"\.(jpe?g|png)\.webp$", path) else path
    return parts.netloc + path
