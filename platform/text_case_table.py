#!/usr/bin/env python3
# Writes the runs of kFoldRuns in text_case.cpp: the simple case folding (status C and S of
# CaseFolding.txt) of every code point, from the Unicode data built into Python. A full
# folding of one code point is its simple one; where the full one is longer, the simple
# one (status S) is the single-character lower case; Turkic-only mappings (T) are left out.
import sys
import unicodedata


def simple_fold(c):
    ch = chr(c)
    folded = ch.casefold()
    if len(folded) == 1:
        return ord(folded)
    lower = ch.lower()
    if len(lower) == 1 and lower != ch:
        return ord(lower)
    return c


def main():
    pairs = [(c, simple_fold(c) - c) for c in range(0x110000)
             if not 0xD800 <= c <= 0xDFFF and simple_fold(c) != c]
    runs = []
    i = 0
    while i < len(pairs):
        first, delta = pairs[i]
        ends = {}
        for stride in (1, 2):
            k = i
            while k + 1 < len(pairs) and pairs[k + 1][0] == pairs[k][0] + stride and pairs[k + 1][1] == delta:
                k += 1
            ends[stride] = k
        stride = 2 if ends[2] > ends[1] else 1
        runs.append((first, pairs[ends[stride]][0], delta, stride))
        i = ends[stride] + 1
    print("// Unicode %s: %d mappings in %d runs" % (unicodedata.unidata_version, len(pairs), len(runs)))
    for run in runs:
        print("    {0x%05X, 0x%05X, %d, %d}," % run)


if __name__ == "__main__":
    sys.exit(main())
