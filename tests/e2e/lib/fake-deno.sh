#!/bin/sh
# A deno that only answers its version probe (the installed yt-dlp is given no JS runtime).
if [ "$1" = "--version" ]; then
  echo "deno 2.1.4 (stable, release, x86_64-unknown-linux-gnu)"
  echo "v8 13.0.245.12-rusty"
  exit 0
fi
exit 1
