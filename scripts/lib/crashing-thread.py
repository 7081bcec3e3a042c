# Read by gdb on the core of an OBS that crashed in a real-OBS test (scripts/lib/isolated-obs.sh):
#   gdb -batch -nx -x scripts/lib/crashing-thread.py PROGRAM CORE
# Prints every frame of the crashing thread with the file its code was loaded from, then one verdict line:
#   crashing thread: obs                every frame lies in OBS's, Qt's or the system's code
#   crashing thread: ours FILE          a frame lies in the plug-in or a module of the tests (FILE)
#   crashing thread: unknown REASON     a frame lies in no loaded file, or the stack cannot be read whole
# Only "obs" lets a test start OBS once more: whatever may be the plug-in's fails at once.
import os
import re

import gdb

# The plug-in (its module and its library), and the modules the tests load beside it: the probe and the
# stand-in for obs-browser.
OURS = ("vexra.so", "vexra-core.so", "vexra-probe.so", "obs-browser.so")
MOST_FRAMES = 500


def mapped_files():
    """(start, end, file) of every file the process had mapped, from the core's own list."""
    ranges = []
    try:
        table = gdb.execute("info proc mappings", to_string=True)
    except gdb.error:
        table = ""
    for line in table.splitlines():
        fields = line.split()
        if len(fields) >= 5 and re.match(r"0x[0-9a-f]+$", fields[0]) and fields[-1].startswith("/"):
            ranges.append((int(fields[0], 16), int(fields[1], 16), fields[-1]))
    return ranges


def file_of(pc, ranges):
    name = gdb.solib_name(pc)
    if name:
        return name
    for start, end, path in ranges:
        if start <= pc < end:
            return path
    return None


def main():
    ranges = mapped_files()
    frame = gdb.newest_frame()
    verdict = None
    count = 0
    while frame is not None and count < MOST_FRAMES:
        pc = frame.pc()
        # A caller's pc is the return address, which may already lie past the end of its function.
        where = pc if count == 0 or frame.type() != gdb.NORMAL_FRAME else pc - 1
        path = file_of(where, ranges)
        print("frame %d 0x%x %s in %s" % (count, pc, frame.name() or "??", path or "no loaded file"))
        if path is None and verdict is None:
            verdict = "unknown frame %d at 0x%x lies in no loaded file" % (count, pc)
        elif path is not None and os.path.basename(path) in OURS:
            verdict = "ours " + path
            break
        reason = frame.unwind_stop_reason()
        older = frame.older()
        if older is None and reason not in (gdb.FRAME_UNWIND_NO_REASON, gdb.FRAME_UNWIND_OUTERMOST):
            if verdict is None:
                verdict = "unknown the stack cannot be read past frame %d (%s)" % (
                    count, gdb.frame_stop_reason_string(reason))
        frame = older
        count += 1
    if count == 0 and verdict is None:
        verdict = "unknown no frame"
    print("crashing thread: " + (verdict or "obs"))


try:
    main()
except gdb.error as error:
    print("crashing thread: unknown " + str(error))
