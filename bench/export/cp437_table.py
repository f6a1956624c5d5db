#!/usr/bin/env python3
"""Prints the awk table glyph[byte] = UTF-8 of code page 437's bytes 1-31, 127 and
128-255, as the tools write them, for the awk baseline of bench/export/run.sh."""
import sys

CONTROLS = (" \u263A\u263B\u2665\u2666\u2663\u2660\u2022\u25D8\u25CB\u25D9\u2642\u2640\u266A\u266B\u263C"
            "\u25BA\u25C4\u2195\u203C\u00B6\u00A7\u25AC\u21A8\u2191\u2193\u2192\u2190\u221F\u2194\u25B2\u25BC")
out = sys.stdout.buffer
out.write(b"BEGIN {\n")
for b in list(range(1, 32)) + [127] + list(range(128, 256)):
    glyph = CONTROLS[b] if b < 32 else "\u2302" if b == 127 else bytes([b]).decode("cp437")
    key = "\\%03o" % b
    out.write(b'    glyph["' + key.encode() + b'"] = "' + glyph.encode("utf-8") + b'"\n')
out.write(b"}\n")
