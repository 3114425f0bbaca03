#!/usr/bin/env python3
"""startup_time.py PROGRAM PROGRAM_DIR RUNTIME_DIR

Starts the program offscreen on a prepared program folder with its timing
log on (GRAVELWICK_TIMING), waits for its "timing window-shown" line and
prints "rows=N seconds=S": the rows the list shows and the time from the
start of the process until the window was up with them. The program is then
killed (SIGKILL), so the folder stays as it was prepared."""
import os
import re
import signal
import subprocess
import sys
import time

program, folder, runtime = sys.argv[1:4]
env = dict(os.environ, GRAVELWICK_PROGRAM_DIR=folder, XDG_RUNTIME_DIR=runtime,
           QT_QPA_PLATFORM='offscreen', GRAVELWICK_TIMING='1')
start = time.time()
proc = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                        universal_newlines=True)
found = None
deadline = start + 120
try:
    for line in proc.stderr:
        m = re.match(r'timing window-shown rows=(\d+) epoch-ms=(\d+)', line)
        if m:
            found = (int(m.group(1)), int(m.group(2)) / 1000.0 - start)
            break
        if time.time() > deadline:
            break
finally:
    proc.send_signal(signal.SIGKILL)
    proc.wait()
if not found:
    sys.exit('the program did not report its window')
print('rows=%d seconds=%.3f' % found)
