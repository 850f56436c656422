#!/usr/bin/python3
"""Writes the result documents of the host's video check that the page's check
rules are tested on; the build writes them into build/check-fixtures/.

  gen_check_fixtures.py --build-dir build --out-dir build/check-fixtures [--model M]

Each clip is made with ffmpeg from lavfi sources and checked with the build's
velmora-check and the colour-tracking test model of tools/gen_test_models.py
(red: horse, green: person; made afresh unless --model names it). Run with
Debian's interpreter (/usr/bin/python3).

  two-pass.json  a red horse crosses left to right, is away 3.5 s, comes back
                 right to left, in front of a still textured wall
  rider.json     the same with a green rider sitting on the horse
  pan.json       the two-pass clip filmed by a camera that pans slowly
  dark.json      a dark outline of a horse on a black wall
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))

W, H = 640, 360
DURATION = 11
HORSE_W, HORSE_H, HORSE_Y = 120, 90, 200
# Off screen until 0.5 s, across in 3 s, away until 7 s, back across in 3 s.
SPEED = (W + HORSE_W) / 3
HORSE_X = (f"if(between(t,0.5,3.5),-{HORSE_W}+(t-0.5)*{SPEED:.4f},"
           f"if(between(t,7,10),{W}-(t-7)*{SPEED:.4f},-400))")


def run(cmd):
    done = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if done.returncode != 0:
        sys.exit(f"{' '.join(cmd)} failed ({done.returncode}):\n{done.stderr.decode(errors='replace')}")
    return done.stdout


def clip(path, background, layers, horse_x=HORSE_X, duration=DURATION):
    """An H.264 clip of `duration` s: the background and, on top, boxes that follow
    the horse (its x as an ffmpeg expression of t)."""
    inputs = ["-f", "lavfi", "-i", f"{background},trim=duration={duration}"]
    graph, last = [], "[0:v]"
    for i, (colour, w, h, dx, y, extra) in enumerate(layers):
        inputs += ["-f", "lavfi", "-i", f"color=c={colour}:s={w}x{h}:d={duration}{extra}"]
        out = f"[v{i}]"
        graph.append(f"{last}[{i + 1}:v]overlay=x='{horse_x}+{dx}':y={y}:eval=frame{out}")
        last = out
    run(["ffmpeg", "-v", "error", "-nostdin", "-y", *inputs, "-filter_complex", ";".join(graph),
         "-map", last, "-r", "30", "-t", str(duration), "-c:v", "libx264", "-preset", "veryfast", "-crf", "12",
         "-pix_fmt", "yuv420p", path])


def clip_recipes():
    """Name -> (background, layers, motion probes to ask for)."""
    # A still wall of gray blobs a few probe pixels wide: the tracker sees no colour in it, the
    # motion probes something to follow (noise first, then gray, or ffmpeg adds colour noise).
    wall = f"color=c=gray:s=40x24:r=30,noise=alls=90:allf=u,format=gray,scale={W}:{H}:flags=bicubic,format=yuv420p"
    black = f"color=c=0x101010:s={W}x{H}:r=30"
    horse = ("red", HORSE_W, HORSE_H, 0, HORSE_Y, "")
    rider = ("0x00ff00", 50, 70, (HORSE_W - 50) // 2, HORSE_Y - 30, "")
    # Only the outline is bright enough for the tracker; the grid mostly samples the dark inside.
    outline = ("0xff0000", HORSE_W, HORSE_H, 0, HORSE_Y,
               f",drawbox=x=3:y=3:w={HORSE_W - 6}:h={HORSE_H - 6}:color=0x101010:t=fill")
    # The same wall, twice as wide, seen by a camera that pans one pixel a frame.
    panning = (f"color=c=gray:s=80x24:r=30,noise=alls=90:allf=u,format=gray,scale={2 * W}:{H}:flags=bicubic,"
               f"crop={W}:{H}:x='t*30':y=0,format=yuv420p")
    return {
        "two-pass": (wall, [horse], 6),
        "pan": (panning, [horse], 6),
        "rider": (wall, [horse, rider], 0),
        "dark": (black, [outline], 0),
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--out-dir", required=True)
    parser.add_argument("--model", help="the colour-tracking test model, if already made")
    args = parser.parse_args()
    checker = os.path.join(os.path.abspath(args.build_dir), "velmora-check")
    os.makedirs(args.out_dir, exist_ok=True)

    with tempfile.TemporaryDirectory(prefix="velmora-fixtures-") as tmp:
        model = args.model
        if not model:
            run([sys.executable, os.path.join(HERE, "gen_test_models.py"), "--out-dir", tmp])
            model = os.path.join(tmp, "colour-tracker.onnx")
        clips = clip_recipes()
        for name, (background, layers, probes) in clips.items():
            video = os.path.join(tmp, f"{name}.mp4")
            clip(video, background, layers)
            text = run([checker, video, "--model", model, "--max-frames", "180", "--motion-probes", str(probes)])
            # Kept exactly as the host wrote it.
            with open(os.path.join(args.out_dir, f"{name}.json"), "wb") as f:
                f.write(text)
            print(f"{name}.json: {len(json.loads(text)['frames'])} frames, {len(text)} bytes")


if __name__ == "__main__":
    main()
