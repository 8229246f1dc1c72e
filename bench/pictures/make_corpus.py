#!/usr/bin/env python3
"""Writes the corpus: each saved page's raw body, the picture sizes the bench
serves for it, and its reference (the photos a person came for, each once,
with every rendition the page names and which of them is the largest).

The pages come from two public repositories that keep recorded responses as
test fixtures; their snapshots must be at hand (see PROVENANCE.md):
    make_corpus.py EMBED_GIT_DIR METASCRAPER_GIT_DIR
Each page's rule below says which picture groups (groups.py) are its photos;
everything else the page names is furniture, other content, or an ad.
"""
import collections
import json
import os
import re
import subprocess
import sys

import groups
import inventory
import take_page

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")
EMBED = ("oscarotero/Embed", "62bd05060757a874673b4cda2299d94dd18f9a85")
META = ("microlinkhq/metascraper", "20423f52ef9b4a07d3b25e56e34d2756b3291250")

# name, repository, path, page address, the page's year, photos (regex on the group key), notes
PAGES = [
    ("500px-photo", EMBED, "tests/cache/500px.com.photo-138251239-taganay-park-by-daniel-kordan.php",
     "https://500px.com/photo/138251239/taganay-park-by-daniel-kordan", 2024, r"^500px:",
     "Today's 500px page: the photo is fetched by the page's scripts from the site's API; the page names no "
     "address of it (its only picture is the app banner's icon). The reference is empty: nothing on the page "
     "can be kept at any size, and no served script can bring the photo (the site's scripts are not in the "
     "recording)."),
    ("flickr-album", EMBED, "tests/cache/www.flickr.com.photos-desescribir-sets-72157650686499888.php",
     "https://www.flickr.com/photos/desescribir/sets/72157650686499888", 2024, r"^flickr:",
     "An album of 22 photos. Every photo is named in script data (slashes escaped once, protocol-relative) "
     "in 13 sizes with their width and height; the largest is the original (_o), named only there."),
    ("flickr-photostream", EMBED, "tests/cache/www.flickr.com.photos-desescribir.php",
     "https://www.flickr.com/photos/desescribir/", 2021, r"^flickr:",
     "A member's photostream, 25 photos in 13 sizes each, as in the album. The member's cover photo and "
     "buddy icon are page furniture."),
    ("deviantart-cope", EMBED, "tests/cache/pachunka.deviantart.com.art-cope-145564099.php",
     "https://www.deviantart.com/pachunka/art/Cope-145564099", 2024, r"d2enxz7",
     "One deviation: its picture in five sizes of the picture service, the original, and the download "
     "address. About 35 thumbnails of the artist's other works and of suggested works are other content."),
    ("deviantart-misty", EMBED, "tests/cache/www.deviantart.com.art-misty-510056679.php",
     "https://www.deviantart.com/sakimichan/art/Misty-510056679", 2024, r"d8foa93",
     "As deviantart-cope: one deviation, the rest are thumbnails of other works."),
    ("tumblr-photo-post", EMBED, "tests/cache/he-who-photographs-rather-ok.tumblr.com.post-165326273724.php",
     "https://he-who-photographs-rather-ok.tumblr.com/post/165326273724", 2024, r"^tumblr:ow8r0nMybA1spmyulo1",
     "A photo post: one photo, 1280 and a smaller size. Avatars (16x16) of people who reblogged it, the "
     "blog's header picture and the app install banner are furniture."),
    ("23hq-photo", EMBED, "tests/cache/www.23hq.com.zzleeper-photo-16600737.php",
     "http://www.23hq.com/zzleeper/photo/16600737", 2024, r"^23hq:16600737$",
     "One photo (standard and large). The ten 100x100 squares are thumbnails of other photos."),
    ("pinterest-pin", EMBED, "tests/cache/www.pinterest.com.pin-106890191127977979.php",
     "https://www.pinterest.com/pin/106890191127977979/", 2024, r"^pinterest:b5/34/13/",
     "One pin: its picture in nine sizes (originals, 736x, 564x, 474x, 236x...), mostly in script data."),
    ("bbc-news-covid", EMBED, "tests/cache/www.bbc.co.uk.news-uk-54222286.php",
     "https://www.bbc.co.uk/news/uk-54222286", 2024, r"_11449267[89]_|_107784133_|_114413573_|_114476674_",
     "A briefing of five items whose body shows two charts, each in 13 widths (srcset, 240-2048), and "
     "three photos (a plane, party leaders, the winning entry of a photo competition; each a captioned "
     "figure of its item, 976 wide). The other pictures are banners, separator lines, the sharing "
     "poster and promotions of the site's podcasts: not what the article's reader came for."),
    ("wikipedia-einstein", EMBED, "tests/cache/en.wikipedia.org.wiki-albert_einstein.php",
     "https://en.wikipedia.org/wiki/Albert_Einstein", 2024, r"^wikimedia:(?!.*\.svg)",
     "A picture-rich article: every raster picture of the article (photos, scans, a few drawings), each as a "
     "thumbnail with 1.5x and 2x copies in srcset, some also as the original (og:image). Pictures drawn from "
     "SVG (maps, signature, diagrams) and the site's icons are left out."),
    ("itmedia-news", EMBED, "tests/cache/www.itmedia.co.jp.news-articles-2410-28-news159.html.php",
     "https://www.itmedia.co.jp/news/articles/2410/28/news159.html", 2024, r"^itmedia:news/articles/2410/28/dy_",
     "A Japanese news article with two photos, each shown 640 wide and linked large (/l/im/l_...). The "
     "cover picture (a crop for sharing), related articles' pictures and ads are other content."),
    ("smitten-kitchen", META, "packages/metascraper/test/integration/smitten-kitchen/input.html",
     "http://smittenkitchen.com/blog/2016/05/cucumber-yogurt-raita-salad", 2016,
     r"cucumber-yogurt-raita-salad",
     "A recipe post with its photo (two sizes); the sidebar's pictures promote the book, store and other "
     "recipes."),
    ("guardian-article", META, "packages/metascraper/test/integration/the-guardian/input.html",
     "https://www.theguardian.com/technology/2017/jul/03/facebook-track-browsing-history-california-lawsuit",
     2017, r"^guardian:7a94153c",
     "A news article with one photo in 17 renditions (srcset of <picture> sources, og:image, width params)."),
    ("sfstandard-article", META, "packages/metascraper/test/integration/sfstandard/input.html",
     "https://sfstandard.com/2024/06/24/service-fee-restaurants-san-francisco/", 2024,
     r"featured_20240621-junkfeeban|pfg_zunicafe_100523-0022|20240328_allthingsconsumed-me-19",
     "A news article with a lead photo (srcset up to 3840w, resized copies listed with ?w=...) and two "
     "captioned photos in figures of its body. The other photos illustrate teasers of other stories, "
     "author portraits and event ads."),
    ("mashable-review", META, "packages/metascraper/test/integration/mashable/input.html",
     "https://mashable.com/article/dune-movie-hbo-review", 2021, r"^mashable:03kMbX4uhsnOpnHQkfhoNzO",
     "A film review with one lead picture in six sizes; the rest are the author's portrait and teasers."),
    ("dribbble-shot", META, "packages/metascraper-dribbble/test/fixtures/post.html",
     "https://dribbble.com/shots/18895539-Modern-Admin-Dashboard-UI-Design-for-Flup-Furniture-App-Website", 2026,
     r"userupload/31805(1[89]|2[0-5])/",
     "A design shot of eight pictures (seven screens and a video's still frame), each listed in up to 12 "
     "resized copies (?resize=WxH in srcset) up to 1600x1200. The avatars, icons and the four 400x300 "
     "teasers of other shots are other content."),
    ("bbc-news-business", META, "packages/metascraper/test/integration/bbc/input.html",
     "https://www.bbc.com/news/business-40504764", 2024,
     r"^bbc:.*_(96817735|96848706|96811016|96817742|96817839|96817837)_",
     "A news feature with six photos, each in 12-14 widths (srcset, 240-976 and the original on "
     "c.files.bbci.co.uk for the lead). A 976-wide line picture used as a separator, and about 40 teasers of other stories, are not the article's."),
    ("verge-article", META, "packages/metascraper/test/integration/the-verge/input.html",
     "https://www.theverge.com/2016/5/24/11763836/apple-siri-speaker-amazon-echo-alexa-google-home-ai", 2024,
     r"^vox:15827301$",
     "A 2016 news article with one lead photo in 21 crops and widths (thumbor addresses, srcset). The other "
     "photos illustrate teasers of other stories (2024 devices) and ads."),
]


def recorded(git_dir, commit, path):
    """The commit that last changed the recording, and its day."""
    return subprocess.run(["git", "--git-dir", git_dir, "log", "-1", "--format=%H %cs", commit, "--", path],
                          check=True, capture_output=True, text=True).stdout.split()


def git_show(git_dir, commit, path):
    return subprocess.run(["git", "--git-dir", git_dir, "show", f"{commit}:{path}"], check=True,
                          capture_output=True).stdout.decode("utf-8")


def renditions(pictures):
    by_key = collections.defaultdict(list)
    for url in pictures:
        by_key[groups.key(url)].append(url)
    return by_key


def settled_sizes(pictures):
    """The size served for each picture address, renditions of one picture
    taken together: a picture server does not enlarge, so no copy is larger
    than an original whose size the page states; and an original whose size
    nothing states is as large as the largest copy the page names."""
    sizes = {}
    for urls in renditions(pictures).values():
        info = {u: inventory.size_of(u, pictures[u]) for u in urls}
        originals = [u for u in urls if inventory.dimensions_in_address(u) == (None, None)]
        stated = [info[u] for u in originals if info[u][3] == "stated"]
        if stated:
            w, h, top, _ = max(stated, key=lambda i: i[2])
            info = {u: (w, h, top, "capped") if i[2] > top else i for u, i in info.items()}
        top = max(i[2] for i in info.values())
        for u in originals:
            if info[u][3] == "default" and not inventory.FURNITURE.search(u):
                info[u] = info[u][:2] + (top, "original")
        sizes.update({u: i[2] for u, i in info.items()})
    return sizes


def reference(pictures, served, photo_rule):
    photos = []
    for key, urls in sorted(renditions(pictures).items()):
        if not re.search(photo_rule, key):
            continue
        sizes = {u: served[u] for u in urls}
        top = max(sizes.values())
        photos.append({"key": key, "largest": sorted(u for u in urls if sizes[u] == top),
                       "largest_bytes": top, "renditions": sorted(urls),
                       "counted": top >= 200 * 1024})
    return photos


def main():
    embed_git, meta_git = sys.argv[1], sys.argv[2]
    os.makedirs(CORPUS, exist_ok=True)
    index = []
    for name, (repo, commit), path, url, year, rule, notes in PAGES:
        git_dir = embed_git if repo == EMBED[0] else meta_git
        raw = git_show(git_dir, commit, path)
        changed = recorded(git_dir, commit, path)
        body = take_page.body_of(raw) if path.endswith(".php") else raw
        with open(os.path.join(CORPUS, name + ".html"), "w", encoding="utf-8", newline="") as f:
            f.write(body)
        pictures = inventory.pictures(body, url)
        sizes = dict(sorted(settled_sizes(pictures).items()))
        photos = reference(pictures, sizes, rule)
        with open(os.path.join(CORPUS, name + ".json"), "w", encoding="utf-8") as f:
            json.dump({"name": name, "url": url, "repository": repo, "path": path, "commit": commit,
                       "page_year": year, "changed_in": changed[0], "recorded": changed[1], "photo_rule": rule, "notes": notes, "photos": photos,
                       "sizes": sizes}, f, indent=1, sort_keys=True)
        counted = sum(p["counted"] for p in photos)
        index.append((name, len(pictures), len(photos), counted))
        print(f"{name:22} {len(body):8} bytes {len(pictures):4} pictures named {len(photos):3} photos "
              f"({counted} over 200 KB)")
    print("total photos", sum(i[2] for i in index), "counted", sum(i[3] for i in index))


if __name__ == "__main__":
    main()
