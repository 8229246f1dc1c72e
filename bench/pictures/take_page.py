#!/usr/bin/env python3
"""Takes the raw page body out of a recorded response of a PHP test cache.

Such a file returns an array with 'headers', 'statusCode' and 'body', the
body a PHP single-quoted string (only \\\\ and \\' are escapes there), or
sets $body from a nowdoc (<<<'NAME' ... NAME;), which has no escapes at all.

Usage: take_page.py CACHE_FILE OUT_FILE   (CACHE_FILE may be - for stdin)
"""
import re
import sys


def single_quoted(text, start):
    out = []
    i = start
    while True:
        c = text[i]
        if c == "\\" and text[i + 1] in "\\'":
            out.append(text[i + 1])
            i += 2
        elif c == "'":
            return "".join(out)
        else:
            out.append(c)
            i += 1


def body_of(text):
    nowdoc = re.search(r"\$body = <<<'(\w+)'\n", text)
    if nowdoc:
        end = text.index("\n" + nowdoc.group(1) + ";", nowdoc.end())
        return text[nowdoc.end():end]
    match = re.search(r"\n    'body' => '", text)
    if not match:
        sys.exit("no body in the cache file")
    return single_quoted(text, match.end())


def main():
    source = sys.stdin if sys.argv[1] == "-" else open(sys.argv[1], encoding="utf-8", newline="")
    with source:
        text = source.read()
    with open(sys.argv[2], "w", encoding="utf-8", newline="") as out:
        out.write(body_of(text))


if __name__ == "__main__":
    main()
