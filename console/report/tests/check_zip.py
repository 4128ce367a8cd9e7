#!/usr/bin/env python3
"""Lists a zip archive as the crash report tests read it and extracts its entries.

Usage: check_zip.py ARCHIVE OUTDIR
Prints one line per entry, in archive order:
  name<TAB>y m d h m s<TAB>compress_type<TAB>flag_bits & 6<TAB>comment length<TAB>external_attr
and writes each entry's content to OUTDIR/<index>_<name>. Prints the archive comment's
length last as "comment<TAB>N". Exits 1 when the archive fails its CRC check.
"""
import os
import sys
import zipfile

archive, outdir = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(archive) as z:
    if z.testzip() is not None:
        sys.exit(1)
    for index, info in enumerate(z.infolist()):
        stamp = " ".join(str(v) for v in info.date_time)
        print(f"{info.filename}\t{stamp}\t{info.compress_type}\t{info.flag_bits & 6}\t"
              f"{len(info.comment)}\t{info.external_attr}")
        with open(os.path.join(outdir, f"{index}_{info.filename}"), "wb") as out:
            out.write(z.read(info))
    print(f"comment\t{len(z.comment)}")
