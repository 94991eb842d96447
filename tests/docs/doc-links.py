#!/usr/bin/env python3
"""Checks the links of README.md and docs/*.md: every relative link or image names a
file of the tree, every #anchor a heading of the page it points into (as GitHub makes
anchors of headings), and the README links every page of docs/.

    doc-links.py TREE
"""
import pathlib
import re
import sys

LINK = re.compile(r"!?\[[^\]]*\]\(([^)\s]+)\)")
HEADING = re.compile(r"^#{1,6} +(.+?) *#* *$")
FENCE = re.compile(r"^```")


def prose(text):
    """The page's lines outside fenced code blocks."""
    inside = False
    for line in text.splitlines():
        if FENCE.match(line):
            inside = not inside
        elif not inside:
            yield line


def anchors(page):
    """GitHub's anchors of a page's headings: lower case, punctuation but hyphens and
    underscores dropped, spaces made hyphens, repeats numbered."""
    seen = {}
    result = set()
    for line in prose(page.read_text()):
        match = HEADING.match(line)
        if not match:
            continue
        slug = re.sub(r"[^\w\- ]", "", match.group(1).replace("`", "").lower()).replace(" ", "-")
        count = seen.get(slug, 0)
        seen[slug] = count + 1
        result.add(slug if count == 0 else f"{slug}-{count}")
    return result


def main():
    tree = pathlib.Path(sys.argv[1]).resolve()
    readme = tree / "README.md"
    pages = [readme] + sorted((tree / "docs").glob("*.md"))
    problems = []
    linked = set()
    for page in pages:
        for line in prose(page.read_text()):
            for target in LINK.findall(line):
                if re.match(r"^[a-z]+:", target):
                    continue  # a web address or mailto: not checked here
                path, _, anchor = target.partition("#")
                where = (page.parent / path).resolve() if path else page
                name = page.relative_to(tree)
                if not where.exists():
                    problems.append(f"{name}: {target}: no such file")
                    continue
                if page == readme:
                    linked.add(where)
                if anchor and where.suffix == ".md" and anchor not in anchors(where):
                    problems.append(f"{name}: {target}: {where.relative_to(tree)} has no heading #{anchor}")
    for page in pages[1:]:
        if page not in linked:
            problems.append(f"README.md does not link {page.relative_to(tree)}")
    for problem in problems:
        print(problem, file=sys.stderr)
    print(f"{len(pages)} pages checked")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
