#!/usr/bin/env python3
"""Whether the station page, drawn by headless Chromium at a window's width, keeps each word of
its Album column on one line: prints the words broken across lines (nothing when none), exits 1
when there are any, 2 when the page drew no disc in time.

    page_words.py URL [WIDTH]

Chromium is driven through its DevTools protocol on a pipe (--remote-debugging-pipe: it reads
NUL-ended JSON messages from file descriptor 3 and writes them to 4), so no port is opened.
"""
import json
import os
import subprocess
import sys
import time

URL = sys.argv[1]
WIDTH = int(sys.argv[2]) if len(sys.argv) > 2 else 1100

# Each word of the column's texts as a DOM range: one broken across lines has its pieces on more
# than one line (rectangles of different tops).
CHECK = r"""(() => {
  const texts = [...document.querySelectorAll("#history tbody td:nth-child(2) div")];
  if (!texts.length) return null;
  const broken = [];
  for (const div of texts) {
    const node = div.firstChild;
    if (!node || node.nodeType !== Node.TEXT_NODE) continue;
    for (const m of node.textContent.matchAll(/\S+/g)) {
      const range = document.createRange();
      range.setStart(node, m.index);
      range.setEnd(node, m.index + m[0].length);
      const tops = new Set([...range.getClientRects()].map(r => Math.round(r.top)));
      if (tops.size > 1) broken.push(m[0]);
    }
  }
  return JSON.stringify(broken);
})()"""

to_chrome_r, to_chrome_w = os.pipe()
from_chrome_r, from_chrome_w = os.pipe()


def child_fds():
    # (Out of the way first: a pipe's own descriptor may be 3 or 4 already.)
    read, write = os.dup(to_chrome_r), os.dup(from_chrome_w)
    os.dup2(read, 3)
    os.dup2(write, 4)
    os.set_inheritable(3, True)
    os.set_inheritable(4, True)


chrome = subprocess.Popen(
    ["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars", "--remote-debugging-pipe",
     "--window-size=%d,700" % WIDTH, "about:blank"],
    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, close_fds=False, preexec_fn=child_fds)
os.close(to_chrome_r)
os.close(from_chrome_w)
pending = b""
next_id = 0


def call(method, params=None, session=None):
    global pending, next_id
    next_id += 1
    message = {"id": next_id, "method": method, "params": params or {}}
    if session:
        message["sessionId"] = session
    os.write(to_chrome_w, json.dumps(message).encode() + b"\0")
    while True:
        while b"\0" not in pending:
            chunk = os.read(from_chrome_r, 65536)
            if not chunk:
                raise SystemExit("chromium ended")
            pending += chunk
        text, pending = pending.split(b"\0", 1)
        answer = json.loads(text)
        if answer.get("id") == next_id:
            if "error" in answer:
                raise SystemExit("%s: %s" % (method, answer["error"]))
            return answer["result"]


try:
    target = call("Target.createTarget", {"url": URL, "width": WIDTH, "height": 700})["targetId"]
    session = call("Target.attachToTarget", {"targetId": target, "flatten": True})["sessionId"]
    call("Emulation.setDeviceMetricsOverride",
         {"width": WIDTH, "height": 700, "deviceScaleFactor": 1, "mobile": False}, session)
    deadline = time.monotonic() + 30
    while True:
        value = call("Runtime.evaluate", {"expression": CHECK, "returnByValue": True}, session)["result"].get("value")
        if value is not None:
            break
        if time.monotonic() > deadline:
            print("the page drew no disc")
            sys.exit(2)
        time.sleep(0.1)
    broken = json.loads(value)
    for word in broken:
        print(word)
    sys.exit(1 if broken else 0)
finally:
    try:
        call("Browser.close")
    except BaseException:
        pass
    chrome.kill()
    chrome.wait()
