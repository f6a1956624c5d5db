#!/usr/bin/env python3
"""How well txt2wqn -a (and -a -j) finds the descriptions of captured listings.

Generates a directory of files and listings of it in the layouts that BBS file
areas, CD-ROM indexes, DESCRIPT.ION files and DIR captures use, runs txt2wqn on
each, and counts the lines that name an existing file and carry a description
whose record holds exactly that description (its first 65 characters), and the
records that hold a piece of a size, date or time field; "wrong" counts the
records written for a file that no line of the listing describes (a heading's
record for ".", a long name's text given to a shorter name). The last column
counts the exact records of the same listing imported without options. The
second set of layouts holds the shapes of real archives' listings: ditto marks,
separators in front of the text, indented and folder names, headings and DIR
totals, file managers' DESCRIPT.ION, long names, code page 437 and UTF-8 text.

    bench/txt2wqn/accuracy.py [build-dir] [--seed N] [--keep DIR]
"""
import os
import random
import shutil
import subprocess
import sys
import tempfile

MONTHS = "Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec".split()

WORDS = ("archive utility compress files fast small shareware version release "
         "game adventure maze graphics driver printer modem terminal program "
         "editor text viewer font fonts screen saver database spreadsheet menu "
         "system tools disk cache memory manager virus scanner clock calendar "
         "music player sound blaster support source code included with docs "
         "for the and of a to in on by new update fixes bugs DOS Windows OS/2 "
         "EGA VGA CGA Hercules mouse keyboard macro batch utilities collection "
         "BBS door offline reader mail packer unpacker ZIP ARJ LZH PKZIP").split()

# Descriptions that start like fields, or hold them, as real ones do.
TRICKY = [
    "1024x768 driver for Trident cards", "10  PSpice models of op-amps",
    "3D maze game with sound", "2nd edition of the DOS FAQ", "386 memory manager",
    "640K is enough: memory tester", "1-2-3 macros and add-ins", "4DOS 5.0 help files",
    "12 fonts for Ventura Publisher", "100 batch file tricks", "v1.2 of the text viewer",
    "8086 assembler, with source", "24-pin printer driver", "1990 tax tables",
    "256 color GIF viewer", "5.25\" disk label printer", "9600 baud modem setup",
    "2 player chess, needs EGA", "15 puzzle, 3 sizes", "1st Reader word processor",
]

EXTS = ["ZIP", "ARC", "ARJ", "LZH", "COM", "EXE", "TXT", "DOC", "GIF", "PAK", "BAS", "C", ""]


def description(rng):
    if rng.random() < 0.15:
        text = rng.choice(TRICKY)
    else:
        n = rng.randint(2, 14)
        text = " ".join(rng.choice(WORDS) for _ in range(n))
        text = text[0].upper() + text[1:]
    if rng.random() < 0.1:
        text += ", released " + rng.choice(["1-15-91", "Jan 1991", "12/31/90", "v2.01"])
    return text


def make_names(rng, count):
    names = set()
    while len(names) < count:
        base = "".join(rng.choice("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-") for _ in range(rng.randint(1, 8)))
        if base[0] in "-":
            continue
        ext = rng.choice(EXTS)
        names.add(base + ("." + ext if ext else ""))
    return sorted(names)


def mdy(rng, sep="-", year4=False, pad=True):
    m, d, y = rng.randint(1, 12), rng.randint(1, 28), rng.randint(1985, 1996)
    ys = str(y) if year4 else "%02d" % (y % 100)
    ms = "%02d" % m if pad else str(m)
    return "%s%s%02d%s%s" % (ms, sep, d, sep, ys)


def hm(rng, ampm):
    h, m = rng.randint(0, 23), rng.randint(0, 59)
    if ampm:
        return "%2d:%02d%s" % (h % 12 or 12, m, "a" if h < 12 else "p")
    return "%02d:%02d" % (h, m)


def split_words(text, width):
    lines, cur = [], ""
    for w in text.split(" "):
        if cur and len(cur) + 1 + len(w) > width:
            lines.append(cur)
            cur = w
        else:
            cur = (cur + " " + w) if cur else w
    if cur:
        lines.append(cur)
    return lines


def dir_style(name):
    base, _, ext = name.partition(".")
    return "%-8s %-3s" % (base, ext)


# Each layout: (name, options, function rng, entry -> (lines, expected or None)).
# expected is the description the record must hold (None: the line carries none).
def files_bbs(rng, e):
    return ["%-12s %s" % (e["shown"], e["desc"])], e["desc"]


def files_bbs_two(rng, e):
    return ["%-12s  %s" % (e["shown"], e["desc"])], e["desc"]


def pcboard(rng, e):
    parts = split_words(e["desc"], 45)
    lines = ["%-12s %8d  %s  %s" % (e["shown"], e["size"], mdy(rng), parts[0])]
    lines += [" " * 31 + "| " + p for p in parts[1:]]
    return lines, " ".join(parts)


def index_iso(rng, e):
    y, m, d = rng.randint(1988, 1999), rng.randint(1, 12), rng.randint(1, 28)
    return ["%-12s %9s  %04d-%02d-%02d  %s" % (e["shown"], "{:,}".format(e["size"]), y, m, d, e["desc"])], e["desc"]


def index_mdy(rng, e):
    return ["%-14s%7d %s %s" % (e["shown"], e["size"], mdy(rng, "/"), e["desc"])], e["desc"]


def index_ls(rng, e):
    mon, day = rng.choice(MONTHS), rng.randint(1, 28)
    tail = str(rng.randint(1988, 1999)) if rng.random() < 0.5 else hm(rng, False)
    return ["%-12s %8d %s %2d %5s  %s" % (e["shown"].lower(), e["size"], mon, day, tail, e["desc"])], e["desc"]


def index_kb(rng, e):
    return ["%-12s %5dK  %s" % (e["shown"], max(1, e["size"] // 1024), e["desc"])], e["desc"]


def index_bytes(rng, e):
    return ["%s  %d bytes  %s" % (e["shown"], e["size"], e["desc"])], e["desc"]


def index_dmy(rng, e):
    d, m, y = rng.randint(1, 28), rng.randint(1, 12), rng.randint(85, 99)
    return ["%-12s  %02d.%02d.%02d  %7d  %s" % (e["shown"], d, m, y, e["size"], e["desc"])], e["desc"]


def index_mon(rng, e):
    d, y = rng.randint(1, 28), rng.randint(85, 99)
    return ["%-12s %7d  %02d-%s-%02d  %s" % (e["shown"], e["size"], d, rng.choice(MONTHS), y, e["desc"])], e["desc"]


def descript_ion(rng, e):
    n = e["shown"].lower() if rng.random() < 0.7 else e["shown"]
    if rng.random() < 0.1:
        n = '"%s"' % n
    return ["%s %s" % (n, e["desc"])], e["desc"]


def dir_4dos(rng, e):
    return ["%s %9d  %s  %s  %s" % (dir_style(e["shown"]), e["size"], mdy(rng, pad=False), hm(rng, True),
                                    e["desc"])], e["desc"]


def dir_plain(rng, e):
    # A DOS DIR capture with the descriptions typed behind it.
    return ["%s %9s %s %s  %s" % (dir_style(e["shown"]), "{:,}".format(e["size"]), mdy(rng), hm(rng, True),
                                  e["desc"])], e["desc"]


def index_00(rng, e):
    parts = split_words(e["desc"], 60)
    return [e["shown"]] + ["\t- " + parts[0]] + ["\t  " + p for p in parts[1:]], " ".join(parts)


def files_bbs_cont(rng, e):
    parts = split_words(e["desc"], 40)
    return ["%-12s %s" % (e["shown"], parts[0])] + [" " * 13 + p for p in parts[1:]], " ".join(parts)


def files_bbs_plus(rng, e):
    parts = split_words(e["desc"], 40)
    return ["%-12s %7d %s  %s" % (e["shown"], e["size"], mdy(rng), parts[0])] + \
        [" " * 20 + "+ " + p for p in parts[1:]], " ".join(parts)


def simtel(rng, e):
    y, m, d = rng.randint(85, 95), rng.randint(1, 12), rng.randint(1, 28)
    return ["%-12s  %s  %7d  %02d%02d%02d  %s" % (e["shown"], rng.choice("BBBA"), e["size"], y, m, d, e["desc"])], \
        e["desc"]


def counters(rng, e):
    return ["%-12s [%d] %s" % (e["shown"], rng.randint(0, 99), e["desc"])], e["desc"]


def files_bbs_tab(rng, e):
    # Tabs between name and text, blanks left at the end of the line.
    return ["%s\t%s%s" % (e["shown"], e["desc"], " " * rng.randint(0, 6))], e["desc"]


def dir_4dos_dirs(rng, e):
    if rng.random() < 0.1:
        return ["%-12s <DIR>     %s  %s" % (e["shown"].split(".")[0], mdy(rng, pad=False), hm(rng, True))], None
    return dir_4dos(rng, e)


def dir_european(rng, e):
    d, m, y = rng.randint(1, 28), rng.randint(1, 12), rng.randint(85, 99)
    size = "{:,}".format(e["size"]).replace(",", ".")
    return ["%s %10s %02d.%02d.%02d %2d.%02d  %s" % (dir_style(e["shown"]), size, d, m, y, rng.randint(0, 23),
                                                     rng.randint(0, 59), e["desc"])], e["desc"]


def index_time(rng, e):
    return ["%-12s %8d %s %s %s" % (e["shown"], e["size"], mdy(rng), hm(rng, False), e["desc"])], e["desc"]


# ---- Layouts of the second set: the shapes found in the listings of public
# archives, written from their descriptions.

class Ditto:
    """A BBS list that repeats the line above with ditto marks: a '"' under each
    word (the whole description again), or under some of its words."""

    def __init__(self):
        self.above = None  # (description, column of each word)

    def __call__(self, rng, e):
        head = "%-12s " % e["shown"]
        if self.above and rng.random() < 0.4:
            text, cols = self.above
            words = text.split(" ")
            if rng.random() < 0.5:
                line, want = head, text
                for w, c in zip(words, cols):
                    line = line.ljust(c + len(w) // 2) + '"'
            else:
                # The last word changes; marks under the others.
                new = rng.choice(WORDS)
                line, out = head, []
                for i, (w, c) in enumerate(zip(words, cols)):
                    if i + 1 < len(words):
                        line, word = line.ljust(c + len(w) // 2) + '"', w
                    else:
                        line, word = line.ljust(c) + new, new
                    out.append(word)
                want = " ".join(out)
            cols_new = self.above[1]
            self.above = (want, cols_new) if len(want.split(" ")) == len(cols_new) else None
            return [line], want
        line, cols = head, []
        for w in e["desc"].split(" "):
            if cols:
                line += " "
            cols.append(len(line))
            line += w
        self.above = (e["desc"], cols)
        return [line], e["desc"]


def separator_bar(rng, e):
    # "OUTLINE.SDA 16384 05-20-93 | C128 Make outlines"; some years written 102.
    year = rng.choice(["%02d" % rng.randint(85, 99), "1%02d" % rng.randint(0, 4)])
    date = "%02d-%02d-%s" % (rng.randint(1, 12), rng.randint(1, 28), year)
    return ["%-12s %7d %s | %s" % (e["shown"], e["size"], date, e["desc"])], e["desc"]


def separator_dash(rng, e):
    return ["%-12s %s %s" % (e["shown"], rng.choice(["-", "--", ":"]), e["desc"])], e["desc"]


def separator_learned(rng, e):
    return ["%-12s %7d => %s" % (e["shown"], e["size"], e["desc"])], e["desc"]


def indented(rng, e):
    # "   binclock.doc   -- text", every line indented alike.
    return ["   %-14s -- %s" % (e["shown"].lower(), e["desc"])], e["desc"]


def name_alone(rng, e):
    # The name alone, its description on the indented lines below (no -j).
    parts = split_words(e["desc"], 50)
    return [e["shown"]] + ["        " + p for p in parts], " ".join(parts)


def folders(rng, e):
    # A CD index naming folders "BER\" and "numeric/" beside files.
    if e["dir"]:
        mark = rng.choice(["/", "\\"])
        return ["%-14s %s" % (e["shown"] + mark, e["desc"])], e["desc"]
    return ["%-14s %s" % (e["shown"], e["desc"])], e["desc"]


def headings(rng, e):
    # PC-SIG disk listings: sections under decorated headings, DIR-like lines.
    lines = []
    if rng.random() < 0.08:
        lines.append('***** Disk #%d (1.2M 5.25") ****' % rng.randint(1, 999))
    lines.append("%-12s %7d  %s" % (e["shown"], e["size"], e["desc"]))
    return lines, e["desc"]


def dir_totals(rng, e):
    # A DIR capture with descriptions, read with -j: its totals join no file.
    parts = split_words(e["desc"], 40)
    lines = ["%s %9d  %s  %s  %s" % (dir_style(e["shown"]), e["size"], mdy(rng, pad=False), hm(rng, True),
                                     parts[0])]
    lines += [" " * 40 + p for p in parts[1:]]
    if rng.random() < 0.05:
        lines += ["       %d File(s)    %s Bytes" % (rng.randint(2, 99), "{:,}".format(rng.randint(1000, 999999))),
                  "                    %s bytes free" % "{:,}".format(rng.randint(1000, 999999))]
    return lines, " ".join(parts)


def file_manager(rng, e):
    # A DESCRIPT.ION that a file manager wrote: lines joined by a written \n, a
    # Ctrl-D area at the end; some long names quoted (not 8.3: nothing to import).
    parts = split_words(e["desc"], 30)
    if len(parts) > 1:
        return ["%s %s\x04\xc2" % (e["shown"].lower(), "\\n".join(parts))], e["desc"] if JOIN[0] else parts[0]
    return ["%s %s" % (e["shown"].lower(), parts[0])], parts[0]


JOIN = [False]


def file_manager_joined(rng, e):
    JOIN[0] = True
    try:
        return file_manager(rng, e)
    finally:
        JOIN[0] = False


TARGET = [None]  # the directory being filled, for layouts that add files of their own


def long_names(rng, e):
    # A Linux 00-INDEX: long names beside 8.3 ones, the text on the next lines.
    # "joystick-api.txt" must never give its text to the "joystick.txt" beside it.
    lines = []
    if rng.random() < 0.2:
        short = "".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(8))
        open(os.path.join(TARGET[0], short + ".txt"), "wb").close()
        lines += [short + "-api.txt", "\t- " + "never the text of " + short + ".txt"]
    parts = split_words(e["desc"], 60)
    return lines + [e["shown"].lower()] + ["\t- " + parts[0]] + ["\t  " + p for p in parts[1:]], " ".join(parts)


BOX = "\u2550\u2557"  # the two signs whose code page 437 bytes are valid UTF-8


def cp437_box(rng, e):
    text = e["desc"] + (" " + BOX if rng.random() < 0.3 else "")
    return ["%-12s %s" % (e["shown"], text)], text


FRENCH = ["éditeur de texte", "mémoire étendue", "jeu très rapide", "fenêtres à la souris",
          "Größe der Dateien", "Änderungen für DOS", "Übersetzung ins Deutsche", "süße Grüße"]


def utf8_text(rng, e):
    text = e["desc"] + (", " + rng.choice(FRENCH) if rng.random() < 0.5 else "")
    return ["%-12s %s" % (e["shown"], text)], text


LAYOUTS = [
    ("FILES.BBS, name padded to 12", ["-a"], files_bbs),
    ("FILES.BBS, two blanks", ["-a"], files_bbs_two),
    ("FILES.BBS, continued indented", ["-a", "-j"], files_bbs_cont),
    ("FILES.BBS, size date, continued +", ["-a", "-j"], files_bbs_plus),
    ("BBS list: size date, continued |", ["-a", "-j"], pcboard),
    ("index: size 1,234 ISO date", ["-a"], index_iso),
    ("index: size m/d/y", ["-a"], index_mdy),
    ("index: size, ls date", ["-a"], index_ls),
    ("index: size in K", ["-a"], index_kb),
    ("index: size bytes", ["-a"], index_bytes),
    ("index: d.m.y size", ["-a"], index_dmy),
    ("index: size dd-Mon-yy", ["-a"], index_mon),
    ("DESCRIPT.ION", ["-a"], descript_ion),
    ("DIR capture with descriptions", ["-a"], dir_4dos),
    ("DIR capture, sizes with commas", ["-a"], dir_plain),
    ("00-INDEX, text on the next lines", ["-a", "-j"], index_00),
    ("index: type flag, size, yymmdd", ["-a"], simtel),
    ("FILES.BBS with download counters", ["-a"], counters),
    ("FILES.BBS, tabs, trailing blanks", ["-a"], files_bbs_tab),
    ("DIR capture with <DIR> lines", ["-a"], dir_4dos_dirs),
    ("DIR capture, European", ["-a"], dir_european),
    ("index: size, date, time", ["-a"], index_time),
    # The second set.
    ("BBS list with ditto marks", ["-a"], Ditto()),
    ("size date | text, years 102", ["-a"], separator_bar),
    ("FILES.BBS, - -- : before text", ["-a"], separator_dash),
    ("index: size => text (learned)", ["-a"], separator_learned),
    ("every name indented", ["-a"], indented),
    ("name alone, text indented below", ["-a"], name_alone),
    ("CD index with folder names", ["-a"], folders),
    ("disk listing with headings", ["-a"], headings),
    ("DIR capture with totals, -j", ["-a", "-j"], dir_totals),
    ("file manager DESCRIPT.ION", ["-a"], file_manager),
    ("file manager DESCRIPT.ION, -j", ["-a", "-j"], file_manager_joined),
    ("00-INDEX with long names", ["-a"], long_names),
    ("code page 437 with box signs", ["-a"], cp437_box),
    ("UTF-8 French and German", ["-a"], utf8_text),
]

# How each layout's listing is written, and how its records hold the text.
ENCODINGS = {
    cp437_box: ("cp437", "cp437"),
    utf8_text: ("utf-8", "cp437"),
}

HEADERS = {
    dir_4dos_dirs: [" Volume in drive C is UTILS", " Directory of C:\\UTILS", ""],
    dir_plain: [" Volume in drive D has no label", " Directory of D:\\", ""],
    simtel: ["Filename     Type  Length   Date   Description",
             "==============================================="],
    headings: ["====== PC-SIG Library ======", ""],
    file_manager: ['"long name.txt" Notes kept by the file manager', '"Program Files" Programs'],
    file_manager_joined: ['"long name.txt" Notes kept by the file manager'],
}
FOOTERS = {
    dir_4dos_dirs: ["      300 file(s)    1234567 bytes", "                     456789 bytes free"],
    dir_plain: ["      300 File(s)    1,234,567 bytes"],
}


def read_records(path):
    out = {}
    if not os.path.exists(path):
        return out
    data = open(path, "rb").read()
    for i in range(0, len(data) - 76, 77):
        name = data[i:i + 12].split(b"\0")[0].decode("latin-1")
        comment = data[i + 12:i + 77].split(b"\0")[0].decode("latin-1")
        out[name] = comment
    return out


def fields_of(line, e):
    """The size, date and time texts of a generated line: what no record may hold."""
    return [w for w in line.split() if any(ch.isdigit() for ch in w) and w not in e["desc"].split()]


def main():
    args = [a for a in sys.argv[1:]]
    seed, keep = 1, None
    if "--seed" in args:
        i = args.index("--seed")
        seed = int(args[i + 1])
        del args[i:i + 2]
    if "--keep" in args:
        i = args.index("--keep")
        keep = args[i + 1]
        del args[i:i + 2]
    build = args[0] if args else os.path.join(os.path.dirname(__file__), "..", "..", "build")
    txt2wqn = os.path.join(build, "bin", "txt2wqn")
    rng = random.Random(seed)
    work = keep or tempfile.mkdtemp(prefix="txt2wqn-accuracy.")
    os.makedirs(work, exist_ok=True)
    env = {k: v for k, v in os.environ.items() if not k.startswith("WQ")}
    env["LC_ALL"] = "C"

    total_lines = total_exact = total_fragments = total_plain = total_wrong = 0
    print("%-36s %-6s %6s %6s %7s %9s %6s %8s" % ("layout", "opts", "lines", "exact", "percent", "fragments",
                                                "wrong", "no opts"))
    for title, opts, layout in LAYOUTS:
        target = os.path.join(work, "d")
        shutil.rmtree(target, ignore_errors=True)
        os.makedirs(target)
        names = make_names(rng, 300)
        entries = []
        for n in names:
            # Files on a Linux disk are often lower case; the listing writes them upper.
            disk = n.lower() if rng.random() < 0.5 else n
            is_dir = layout is folders and "." not in n and rng.random() < 0.7
            if is_dir:
                os.mkdir(os.path.join(target, disk))
            else:
                open(os.path.join(target, disk), "wb").close()
            entries.append({"disk": disk, "shown": n, "size": rng.randint(100, 2_000_000),
                            "desc": description(rng), "dir": is_dir})
        TARGET[0] = target
        if isinstance(layout, Ditto):
            layout.above = None
        listing_enc, record_enc = ENCODINGS.get(layout, ("latin-1", "latin-1"))
        lines, expected = [], {}
        lines += HEADERS.get(layout, ["Files of this area, as of " + mdy(rng), ""])
        for e in entries:
            # Some lines name files the directory does not hold.
            if rng.random() < 0.05:
                ghost = dict(e, shown="GHOST%03d.ZIP" % rng.randint(0, 999))
                lines += layout(rng, ghost)[0]
            ls, want = layout(rng, e)
            lines += ls
            if want is None:
                continue
            expected[e["disk"]] = (want[:65].encode(record_enc).decode("latin-1"), ls, e)
        lines += FOOTERS.get(layout, [])
        listing = os.path.join(work, "listing.txt")
        with open(listing, "wb") as f:
            f.write(("\r\n".join(lines) + "\r\n").encode(listing_enc))
        # The same listing without options, side by side.
        subprocess.run([txt2wqn, target, listing], env=env, capture_output=True)
        plain = read_records(os.path.join(target, "INFO.WQN"))
        plain_exact = sum(1 for disk, (want, _, _) in expected.items() if plain.get(disk) == want)
        os.remove(os.path.join(target, "INFO.WQN")) if os.path.exists(os.path.join(target, "INFO.WQN")) else None
        r = subprocess.run([txt2wqn] + opts + [target, listing], env=env, capture_output=True)
        if r.returncode != 0 or b"Successful operation." not in r.stdout:
            print("txt2wqn failed on", title, r.stdout.decode("latin-1"), file=sys.stderr)
        got = read_records(os.path.join(target, "INFO.WQN"))
        exact = fragments = 0
        wrong = sum(1 for disk in got if disk not in expected)
        for disk, (want, ls, e) in expected.items():
            have = got.get(disk)
            if have == want:
                exact += 1
            elif have is not None:
                if any(f in have and f not in want for f in fields_of(ls[0], e)):
                    fragments += 1
                if os.environ.get("SHOW_MISSES"):
                    print("   miss: %r\n   want: %r\n   line: %r" % (have, want, ls))
            elif os.environ.get("SHOW_MISSES"):
                print("   none: %r" % ls)
        n = len(expected)
        total_lines += n
        total_exact += exact
        total_fragments += fragments
        total_plain += plain_exact
        total_wrong += wrong
        print("%-36s %-6s %6d %6d %6.1f%% %9d %6d %8d" % (title, "".join(o.strip("-") for o in opts), n, exact,
                                                        100.0 * exact / n, fragments, wrong, plain_exact))
    print("%-36s %-6s %6d %6d %6.1f%% %9d %6d %8d" % ("all layouts", "", total_lines, total_exact,
                                                    100.0 * total_exact / total_lines, total_fragments,
                                                    total_wrong, total_plain))
    if not keep:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
