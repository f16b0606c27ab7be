#!/usr/bin/env python3
"""Takes a picture of Tessaly.exe's window after a short check against nginx, the way a user sees it.

  screenshot.py WINE_RUN TESSALY_EXE PROBE_EXE DISPLAY_FILE PEERS_ENV DOWNLOADS_DIR OUTPUT.png

DOWNLOADS_DIR is the prefix's C:\\Downloads, so the window shows its default local file.
"""
import os
import shutil
import subprocess
import sys

from tessaly_window import FORM, Tessaly, wait_until


def main():
    wine_run, exe, probe, display_file, peers_env, work, output = sys.argv[1:8]
    peers = dict(line.strip().split("=", 1) for line in open(peers_env) if "=" in line)
    os.makedirs(work, exist_ok=True)
    local = os.path.join(work, "sample01.rar")
    shutil.copyfile(os.path.join(peers["SERVED_DIR"], "files", "sample.bin"), local)
    with open(local, "r+b") as f:  # a damaged stretch for the check to find
        f.seek(3400000)
        f.write(bytes(250000))

    app = Tessaly(wine_run, exe, probe, display_file, work)
    app.delete_settings()
    try:
        app.start()
        for name, text in {"edPort": peers["NGINX_PORT"], "edFile": "/files/sample.bin",
                           "edFrom": "3000000", "edThrough": "100000",
                           "edRStart": "3400000", "edRLen": "250000"}.items():
            app.set_text(name, text)
        app.click("btGo")
        wait_until(lambda: app.text("mLog").count("\n") >= 12, 60, "the check's log")
        # Away from the window, so the picture shows no pointer over it.
        app.xdotool("mousemove", "--sync", "5", "5")
        form, _, _ = app.layout()
        crop = f"{form['width']}x{form['height']}+{form['left']}+{form['top']}"
        subprocess.run(["import", "-window", "root", "-crop", crop, "+repage", output], check=True,
                       env=dict(os.environ, DISPLAY=app.display), timeout=60)
        app.ask("close")
        app.wait_closed()
    finally:
        app.kill()
        app.delete_settings()
    print(f"screenshot: {output} ({FORM['width']} x {FORM['height']})")


if __name__ == "__main__":
    main()
