#!/usr/bin/env python3
# Stands in as the managed yt-dlp of an end-to-end HOME. It maps YouTube watch links to the
# loopback media server, answers flat listings (search, playlists) from the fixture file,
# drops the JS-runtime option pair the installed yt-dlp does not know, and then runs the real
# yt-dlp, so downloads go through real yt-dlp and real ffmpeg without the internet.
import json
import os
import re
import sys

REAL = "/usr/bin/yt-dlp"
home = os.environ["HOME"]
with open(os.path.join(home, "e2e-fixture.json")) as f:
    cfg = json.load(f)

args = sys.argv[1:]
if args == ["--version"]:
    os.execv(REAL, [REAL, "--version"])

out = []
i = 0
while i < len(args):
    if args[i] == "--js-runtimes":
        i += 2
        continue
    out.append(args[i])
    i += 1

with open(os.path.join(home, "ytdlp-calls.log"), "a") as log:
    log.write(json.dumps(out) + "\n")

WATCH_ID = re.compile(r"[?&]v=([A-Za-z0-9_-]+)")


def entry(video_id, title, **extra):
    line = {"id": video_id, "title": title, "url": "https://www.youtube.com/watch?v=" + video_id}
    line.update(extra)
    return json.dumps(line)


if "--flat-playlist" in out:
    target = out[-1]
    if target.startswith("ytsearch"):
        n = int(re.match(r"ytsearch(\d*):", target).group(1) or 1)
        for k in range(min(n, cfg.get("searchResults", 12))):
            print(entry(cfg.get("searchIdPrefix", "slow") + "%05d" % k, "Fallback result %d" % (k + 1), uploader="Fallback Channel", duration=200 + k))
        sys.exit(0)
    m = re.search(r"[?&]list=([A-Za-z0-9_-]+)", target)
    if m:
        # A playlist is its size (entries "slowpl000000", ...), or {"size": n, "prefix": p} for
        # entries named p000000, ... (their media behave by that name: "flaky", "fail", ...).
        size = cfg.get("playlists", {}).get(m.group(1))
        prefix = "slowpl"
        if isinstance(size, dict):
            size, prefix = size.get("size"), size.get("prefix", prefix)
        if size is None:
            sys.stderr.write("ERROR: The playlist does not exist\n")
            sys.exit(1)
        lines = []
        for k in range(size):
            extra = {"uploader": "Mixer", "duration": 120 + (k % 300)}
            if k == 0:
                extra.update(playlist_title="Big mix", playlist_uploader="DJ Loop", playlist_id=m.group(1))
            lines.append(entry(prefix + "%06d" % k, "Track %d" % (k + 1), **extra))
        sys.stdout.write("\n".join(lines) + "\n")
        sys.exit(0)


def info_record(args):
    """A crafted information record the test left for the video of this call (the link comes last), if any."""
    m = WATCH_ID.search(args[-1]) if args and args[-1].startswith("https://") else None
    f = os.path.join(home, "infos", m.group(1) + ".json") if m else None
    return f if f and os.path.exists(f) else None


# A video with a crafted record (artist, album, chapters; its sound and picture on loopback):
# the real yt-dlp reads the record instead of the link, for its information and its download.
record = info_record(out)
if record:
    cut = len(out) - 1 - out[::-1].index("--") if "--" in out else len(out) - 1
    os.execv(REAL, [REAL] + out[:cut] + ["--load-info-json", record])


def map_link(a):
    m = WATCH_ID.search(a)
    if m and a.startswith("https://") and ("youtube.com" in a or "youtu.be" in a):
        return cfg["media"] + "/media/" + m.group(1) + ".mp3"
    return a


mapped = [map_link(a) for a in out]
if "--dump-json" in out:
    # A metadata query: report the YouTube page, as yt-dlp would for the real site.
    import subprocess

    run = subprocess.run([REAL] + mapped, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    sys.stderr.write(run.stderr.decode("utf-8", "replace"))
    if run.returncode != 0:
        sys.exit(run.returncode)
    info = json.loads(run.stdout)
    page = out[-1]
    m = WATCH_ID.search(page)
    if m:
        info.update(id=m.group(1), webpage_url="https://www.youtube.com/watch?v=" + m.group(1), title="Loopback tone " + m.group(1))
    print(json.dumps(info))
    sys.exit(0)
os.execv(REAL, [REAL] + mapped)
