#!/usr/bin/env python3
# A fast fake yt-dlp for the queue benchmark: answers the version probe and, for a download,
# prints twenty progress lines a second for the configured time, then the final path.
import os
import sys
import time

args = sys.argv[1:]
if args == ["--version"]:
    print("2023.03.04")
    sys.exit(0)
if args == ["--help"]:
    print("  --js-runtimes RUNTIMES")
    sys.exit(0)
if "--dump-json" in args:
    # metadata query: a record for the watch link's id
    import json
    import re

    vid = (re.search(r"[?&]v=([A-Za-z0-9_-]+)", args[-1]) or re.search(r"(.*)", "x")).group(1)
    print(json.dumps({"id": vid, "title": "Bench " + vid, "webpage_url": "https://www.youtube.com/watch?v=" + vid}))
    sys.exit(0)
seconds = float(os.environ.get("LK_BENCH_DOWNLOAD_SECONDS", "35"))
home_dir = next((a[5:] for a in args if a.startswith("home:")), "/tmp")
name = args[args.index("-o") + 1].replace(".%(ext)s", ".mp3") if "-o" in args else "out.mp3"
steps = int(seconds * 20)
for i in range(steps):
    pct = 100.0 * i / steps
    sys.stdout.write("[download] %5.1f%% of 5.00MiB at %4.2fMiB/s ETA 00:%02d\n" % (pct, 1 + (i % 7) / 3, max(0, int(seconds - i / 20))))
    sys.stdout.flush()
    time.sleep(0.05)
path = os.path.join(home_dir, name)
open(path, "wb").close()
print(path)
