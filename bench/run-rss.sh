#!/usr/bin/env bash
# RSS store and reader: items stored per second by the insertion thread, the
# GUI thread's time to show a page, a search until its page is shown, and the
# feed reader's speed, and the window's longest stall while a new feed is polled
# and while the tree is edited under another program's write lock.
# $1: the Release build folder.
set -euo pipefail
BUILD=${1:?build folder}
QT_QPA_PLATFORM=offscreen exec "$BUILD/bench/rss/bench_rss"
