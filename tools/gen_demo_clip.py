#!/usr/bin/env python3
"""Draws the recording guide's example clip: a horse-shaped figure crossing a
still frame once in each direction, filmed from the side in landscape, turning
outside the picture. Made from ffmpeg's own sources and filters, so the clip is
ours and is rebuilt with the page.

    gen_demo_clip.py --out build/web/videos/video-tip.mp4 [--ffmpeg ffmpeg]
"""
import argparse
import os
import subprocess
import sys

WIDTH, HEIGHT, FPS, PASS_S = 640, 360, 25, 3.0
BODY_W = 150
DURATION = 2 * PASS_S

# x of the figure's left edge: in from the left during the first pass, in from
# the right during the second (the turn happens off the frame).
TRAVEL = WIDTH + BODY_W + 40
X = (f"if(lt(t,{PASS_S}),-{BODY_W}-20+{TRAVEL}*t/{PASS_S},"
     f"{WIDTH}+20-{TRAVEL}*(t-{PASS_S})/{PASS_S})")
# The head leads in the direction of travel.
AHEAD = f"if(lt(t,{PASS_S}),1,0)"

# (colour, width, height, x offset from the body's left edge, y, stride phase or None)
PARTS = [
    ("0x7a4a25", BODY_W, 64, "0", 190, None),
    ("0x7a4a25", 30, 60, f"{AHEAD}*({BODY_W}-26)+(1-{AHEAD})*(-4)", 142, None),
    ("0x6b3f1f", 40, 24, f"{AHEAD}*({BODY_W}-6)+(1-{AHEAD})*(-34)", 136, None),
    ("0x3b2412", 12, 62, "10", 250, 0.0),
    ("0x3b2412", 12, 62, "34", 250, 3.1),
    ("0x3b2412", 12, 62, str(BODY_W - 46), 250, 1.6),
    ("0x3b2412", 12, 62, str(BODY_W - 22), 250, 4.7),
]


def graph() -> tuple[list[str], str]:
    inputs = ["-f", "lavfi", "-i", f"color=c=0x9cc7e8:s={WIDTH}x{HEIGHT}:r={FPS}:d={DURATION}"]
    chains = [
        # Ground and a far fence line on the sky.
        f"[0:v]drawbox=x=0:y=200:w={WIDTH}:h={HEIGHT - 200}:color=0x7da453:t=fill,"
        f"drawbox=x=0:y=186:w={WIDTH}:h=4:color=0xe8e0cf:t=fill[s0]"
    ]
    for i, (colour, w, h, offset, y, phase) in enumerate(PARTS, start=1):
        inputs += ["-f", "lavfi", "-i", f"color=c={colour}:s={w}x{h}:r={FPS}:d={DURATION}"]
        swing = f"+12*sin(2*PI*2.2*t+{phase})" if phase is not None else ""
        chains.append(f"[s{i - 1}][{i}:v]overlay=x='{X}+{offset}{swing}':y={y}:eval=frame:shortest=1[s{i}]")
    return inputs, ";".join(chains) + f";[s{len(PARTS)}]format=yuv420p[out]"


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", required=True)
    parser.add_argument("--ffmpeg", default="ffmpeg")
    args = parser.parse_args()
    os.makedirs(os.path.dirname(os.path.abspath(args.out)), exist_ok=True)
    inputs, filters = graph()
    command = [
        args.ffmpeg, "-hide_banner", "-loglevel", "error", "-y", *inputs,
        "-filter_complex", filters, "-map", "[out]",
        "-c:v", "libx264", "-preset", "medium", "-crf", "26",
        "-movflags", "+faststart", "-an", args.out,
    ]
    return subprocess.run(command, stdin=subprocess.DEVNULL, check=False).returncode


if __name__ == "__main__":
    sys.exit(main())
