#!/usr/bin/env python3
# How long the editor takes to follow a paste that it must refuse key by key: the
# time from 30 refused keys, Home and Enter, sent at once to wqed in a
# pseudo-terminal, to its closing question, and the bells it rang. Give one or
# more wqed programs to compare them in one run:
#   bench/editor_burst.py build/bin/wqed [other/bin/wqed ...]
import os, pty, sys, time, select, tempfile, shutil

def run(wqed):
    d = tempfile.mkdtemp()
    line = "FILE01.TXT      1000  1-01-90  12:00a\r\n \\DIR\r\n " + "c" * 65 + "\r\n"
    open(os.path.join(d, "DISK1.WQ"), "w").write(line)
    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(d)
        os.environ["LANG"] = "C.UTF-8"
        os.execv(wqed, [wqed, "disk1"])
    out = b""
    def read_until(token, timeout=10):
        nonlocal out
        end = time.time() + timeout
        while token not in out and time.time() < end:
            r, _, _ = select.select([fd], [], [], 0.05)
            if r:
                try: out += os.read(fd, 65536)
                except OSError: break
        return token in out
    read_until(b"c" * 65)
    time.sleep(0.2)
    start = time.time()
    os.write(fd, b"x" * 30 + b"\x1b[H\r")
    if not read_until(b"Delete backup file?"):
        sys.exit(f"{wqed}: no closing question")
    took = time.time() - start
    bells = out.count(b"\a")
    os.write(fd, b"y")
    os.waitpid(pid, 0)
    shutil.rmtree(d)
    return took, bells

for path in sys.argv[1:] or ["build/bin/wqed"]:
    took, bells = run(os.path.abspath(path))
    print(f"{path}: {took*1000:.0f} ms to the closing question, {bells} bells")
