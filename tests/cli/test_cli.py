#!/usr/bin/env python3
"""Runs the built asfsave tool the way users do and checks what it writes with
ffprobe and with its own `info --json`.

    test_cli.py TOOL CASE      CASE: record_mp4, record_pipes, interrupt,
                                     full_disk, protect, profiles, failures,
                                     timing, inputs, causes, progress,
                                     info_numbers, strict_options
Each case prints what it checked and exits 0 when everything held."""

import json
import os
import pty
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

TOOL = sys.argv[1] if len(sys.argv) > 1 else "asfsave"
TOOL = os.path.abspath(TOOL) if os.sep in TOOL else TOOL  # some cases run in their own folder
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL:", message)


def run(args, **kwargs):
    """The tool's exit status, stdout and stderr."""
    p = subprocess.run([TOOL] + args, capture_output=True, text=True, timeout=120, **kwargs)
    return p.returncode, p.stdout, p.stderr


def ffmpeg(args):
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y"] + args, check=True, timeout=120)


def probe(path):
    """(codec_type -> stream) with counted frames, and the format duration."""
    out = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-show_entries",
                          "stream=codec_type,codec_name,width,height,nb_read_frames,sample_rate,channels:"
                          "format=duration", "-of", "json", path],
                         capture_output=True, text=True, timeout=120)
    data = json.loads(out.stdout or "{}")
    streams = {s["codec_type"]: s for s in data.get("streams", [])}
    return streams, float(data.get("format", {}).get("duration", 0))


def frame_times(path):
    """The video's picture times in seconds, as ffprobe decodes them."""
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "frame=pts_time",
                          "-of", "csv=p=0", path], capture_output=True, text=True, timeout=120).stdout
    return [float(line) for line in out.split() if line.strip() not in ("", "N/A")]


def psnr(path, reference, size):
    """The mean PSNR of path's pictures against raw I420 pictures of `size`."""
    out = subprocess.run(["ffmpeg", "-nostdin", "-i", path, "-f", "rawvideo", "-pix_fmt", "yuv420p", "-s",
                          "%dx%d" % size, "-i", reference, "-lavfi", "[0:v][1:v]psnr", "-f", "null", "-"],
                         capture_output=True, text=True, timeout=120).stderr
    for line in out.splitlines():
        if "PSNR" in line and "average:" in line:
            value = line.split("average:")[1].split()[0]
            return float("inf") if value == "inf" else float(value)
    return 0.0


def info(path):
    code, out, err = run(["info", path, "--json"])
    check(code == 0, f"info {path} exits 0 (got {code}: {err.strip()})")
    return json.loads(out) if code == 0 else {}


def attribute(data, name):
    for a in data.get("attributes", []):
        if a["name"] == name and a["stream"] == 0:
            return a["value"]
    return None


def top_level_objects(path):
    """The GUIDs of the file's top-level objects, read with our own eyes."""
    guids = []
    with open(path, "rb") as f:
        data = f.read()
    pos = 0
    while pos + 24 <= len(data):
        g = data[pos:pos + 16]
        size = int.from_bytes(data[pos + 16:pos + 24], "little")
        guids.append("%08X-%04X-%04X-%s-%s" % (int.from_bytes(g[0:4], "little"), int.from_bytes(g[4:6], "little"),
                                              int.from_bytes(g[6:8], "little"), g[8:10].hex().upper(),
                                              g[10:16].hex().upper()))
        if size < 24:
            break
        pos += size
    return guids


SIMPLE_INDEX = "33000890-E5B1-11CF-89F4-00A0C90349CB"
INDEX = "D6E229D3-35DA-11D1-9034-00A0C90349BE"
SAMPLES = os.environ.get("ASFSAVE_SAMPLES_DIR", "")


def saved_file_checks(path, frames, size, title, audio=True, codec=None):
    """Frame count, picture size and codec (any WMV when None) by ffprobe, the title and the streams by info --json."""
    streams, duration = probe(path)
    if frames is None:
        check("video" not in streams, f"{path}: no video stream")
    else:
        video = streams.get("video", {})
        if codec is None:
            check(video.get("codec_name", "").startswith("wmv"), f"{path}: WMV video ({video})")
        else:
            check(video.get("codec_name") == codec, f"{path}: {codec} video ({video})")
        check(int(video.get("nb_read_frames", -1)) == frames,
              f"{path}: {frames} frames (ffprobe counted {video.get('nb_read_frames')})")
        check((video.get("width"), video.get("height")) == size, f"{path}: picture {size} ({video})")
    check(("audio" in streams) == audio, f"{path}: audio stream present is {audio}")
    data = info(path)
    check(data.get("content", {}).get("title") == title,
          f"{path}: title {title!r} (info says {data.get('content', {}).get('title')!r})")
    kinds = sorted(s["type"] for s in data.get("streams", []))
    wanted = sorted((["audio"] if audio else []) + (["video"] if frames is not None else []))
    check(kinds == wanted, f"{path}: info lists the streams {wanted} (got {kinds})")
    check(attribute(data, "Seekable") is True, f"{path}: finished (Seekable)")
    check(SIMPLE_INDEX in top_level_objects(path) or frames is None, f"{path}: indexed")
    return duration


# ---- cases ------------------------------------------------------------------------


def case_record_mp4(tmp):
    mp4 = os.path.join(tmp, "in.mp4")
    # Two seconds at 30 frames/s, 4:3, with a tone; the pattern moves and
    # the second half cuts to noise, as content does.
    ffmpeg(["-f", "lavfi", "-i", "testsrc=size=320x240:rate=30:duration=1", "-f", "lavfi",
            "-i", "nullsrc=size=320x240:rate=30:duration=1,geq=random(1)*255:128:128",
            "-f", "lavfi", "-i", "sine=frequency=440:duration=2",
            "-filter_complex", "[0:v][1:v]concat=n=2:v=1:a=0[v]", "-map", "[v]", "-map", "2:a",
            "-c:v", "mpeg4", "-q:v", "4", "-c:a", "aac", mp4])
    rows = [
        # args, frames, picture, title, codec: the system profile's, or the custom save's WMV9
        (["--profile", "5"], 60, (320, 240), "", "wmv2"),             # 30 fps profile: every picture
        (["--profile", "0"], 30, (176, 144), "", "wmv2"),             # 15 fps: every other one
        (["--profile", "wmv:5", "--title", "Mein Film \u00e9", "--author", "asfsave tests"], 60, (320, 240),
         "Mein Film \u00e9", "wmv3"),                                  # a custom save of the profile
        (["--custom", "--video-kbps", "500", "--title", "Custom"], 60, (320, 240), "Custom", "wmv3"),
        (["--custom", "--size", "160x120", "--fps", "15", "--title", "Small"], 30, (160, 120), "Small", "wmv3"),
    ]
    for i, (args, frames, size, title, codec) in enumerate(rows):
        out = os.path.join(tmp, f"out{i}.wmv")
        code, stdout, err = run(["record", "--input", mp4, "-o", out] + args)
        check(code == 0, f"record {args} exits 0 (got {code}: {err.strip()})")
        # The noise half passes every one of these rates, which is told.
        others = [line for line in err.splitlines() if not line.startswith("asfsave: warning: the video came to")]
        check(others == [], f"record {args} is quiet when stderr is no terminal, but for the rate (got {err!r})")
        if code == 0:
            duration = saved_file_checks(out, frames, size, title, codec=codec)
            check(1.9 < duration < 2.4, f"{out}: about 2 s long (ffprobe: {duration})")
    # The other fields of the custom save come back too.
    data = info(os.path.join(tmp, "out2.wmv"))
    check(data.get("content", {}).get("author") == "asfsave tests", f"author read back ({data.get('content')})")
    # The sound alone, into a profile of the WMA list.
    out = os.path.join(tmp, "sound.wma")
    code, _, err = run(["record", "--input", mp4, "--profile", "wma:4", "-o", out])
    check(code == 0, f"record to wma:4 exits 0 ({err.strip()})")
    if code == 0:
        saved_file_checks(out, None, None, "")


def case_record_pipes(tmp):
    # Y4M on standard input, 16:9 pictures into a 4:3 system profile: the
    # display ratio is kept as the pixel ratio; no sound, so silence.
    out = os.path.join(tmp, "pipe.wmv")
    producer = subprocess.Popen(["ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                                 "testsrc2=size=640x360:rate=25:duration=2", "-pix_fmt", "yuv420p",
                                 "-f", "yuv4mpegpipe", "-"], stdout=subprocess.PIPE)
    p = subprocess.run([TOOL, "record", "--video", "-", "--custom", "--fps", "25", "--title", "From a pipe",
                        "-o", out], stdin=producer.stdout, capture_output=True, text=True, timeout=120)
    producer.stdout.close()
    producer.wait(timeout=60)
    check(p.returncode == 0, f"record from a Y4M pipe exits 0 ({p.stderr.strip()})")
    if p.returncode == 0:
        saved_file_checks(out, 50, (640, 360), "From a pipe")
    out = os.path.join(tmp, "pipe-profile.wmv")
    producer = subprocess.Popen(["ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                                 "testsrc2=size=640x360:rate=30:duration=2", "-pix_fmt", "yuv420p",
                                 "-f", "yuv4mpegpipe", "-"], stdout=subprocess.PIPE)
    p = subprocess.run([TOOL, "record", "--video", "-", "--profile", "5", "-o", out], stdin=producer.stdout,
                       capture_output=True, text=True, timeout=120)
    producer.stdout.close()
    producer.wait(timeout=60)
    check(p.returncode == 0, f"record from a Y4M pipe to profile 5 exits 0 ({p.stderr.strip()})")
    if p.returncode == 0:
        saved_file_checks(out, 60, (320, 240), "")
        values = {a["name"]: a["value"] for a in info(out).get("attributes", [])}
        # 16:9 shown on 320x240: pixels of 4:3 (16*240 : 9*320).
        x, y = values.get("AspectRatioX", 0), values.get("AspectRatioY", 0)
        check(x > 0 and x * 3 == y * 4,
              f"aspect ratio of the 16:9 pipe on a 4:3 picture ({values.get('AspectRatioX')}:"
              f"{values.get('AspectRatioY')})")
    # WAV on standard input into an audio-only custom save.
    wav = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                          "sine=frequency=300:duration=1.5", "-ac", "2", "-f", "wav", "-"],
                         capture_output=True, timeout=60, check=True).stdout
    out = os.path.join(tmp, "pipe.wma")
    p = subprocess.run([TOOL, "record", "--audio", "-", "--custom", "--audio-kbps", "64", "--title", "Sound",
                        "-o", out], input=wav, capture_output=True, timeout=120)
    check(p.returncode == 0, f"record from a WAV pipe exits 0 ({p.stderr.strip()})")
    if p.returncode == 0:
        duration = saved_file_checks(out, None, None, "Sound")
        check(1.4 < duration < 1.8, f"{out}: about 1.5 s long (ffprobe: {duration})")


def case_interrupt(tmp):
    # A pipe that never ends, stopped by Ctrl-C: the file is ended and indexed.
    out = os.path.join(tmp, "stopped.wmv")
    producer = subprocess.Popen(["ffmpeg", "-nostdin", "-v", "error", "-re", "-f", "lavfi", "-i",
                                 "testsrc=size=176x144:rate=15", "-pix_fmt", "yuv420p", "-f", "yuv4mpegpipe", "-"],
                                stdout=subprocess.PIPE)
    recorder = subprocess.Popen([TOOL, "record", "--video", "-", "--profile", "0", "-o", out],
                                stdin=producer.stdout, stderr=subprocess.PIPE, text=True)
    producer.stdout.close()
    try:
        deadline = time.time() + 30
        while time.time() < deadline and (not os.path.exists(out) or os.path.getsize(out) < 20000):
            time.sleep(0.1)
        check(os.path.exists(out), "the recording has begun")
        recorder.send_signal(signal.SIGINT)
        _, err = recorder.communicate(timeout=60)
        check(recorder.returncode == 0, f"stopped by SIGINT, record exits 0 (got {recorder.returncode}: {err.strip()})")
        check("stopped" in err, f"it says it stopped ({err.strip()!r})")
    finally:
        if recorder.poll() is None:
            recorder.kill()
        producer.kill()
        producer.wait()
    if recorder.returncode == 0:
        streams, duration = probe(out)
        frames = int(streams.get("video", {}).get("nb_read_frames", 0))
        check(frames > 10, f"the stopped file holds its pictures ({frames})")
        check("audio" in streams, "and its silence")
        check(SIMPLE_INDEX in top_level_objects(out), "the stopped file is indexed")
        check(attribute(info(out), "Seekable") is True, "the stopped file is finished")
        errors = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", out, "-f", "null", "-"],
                                capture_output=True, text=True, timeout=60).stderr
        check(errors.strip() == "", f"the stopped file decodes cleanly ({errors.strip()[:200]})")


def case_full_disk(tmp):
    # A file size limit stands in for a full disk: the end of the save cannot
    # be written, and the tool must not call that a success.
    mp4 = os.path.join(tmp, "long.mp4")
    ffmpeg(["-f", "lavfi", "-i", "testsrc=size=320x240:rate=30:duration=4", "-f", "lavfi", "-i",
            "anoisesrc=duration=4", "-c:v", "mpeg4", "-c:a", "aac", mp4])
    out = os.path.join(tmp, "full.wmv")

    def limit():
        import resource
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)  # writes fail instead of killing
        resource.setrlimit(resource.RLIMIT_FSIZE, (64 * 1024, 64 * 1024))

    p = subprocess.run([TOOL, "record", "--input", mp4, "--profile", "5", "-o", out], capture_output=True, text=True,
                       timeout=120, preexec_fn=limit)
    check(p.returncode == 1, f"a save cut short by the file size limit exits 1 (got {p.returncode})")
    check("not a finished file" in p.stderr or "SaveAsfEnd2" in p.stderr or "SaveAsfUpdate" in p.stderr,
          f"and says which step failed ({p.stderr.strip()!r})")
    check("the file size limit (64 KiB, ulimit -f) was reached: kept " in p.stderr,
          f"and names the cause before what was kept ({p.stderr.strip()!r})")
    kept_matches_file(p.stderr, out)
    # A disk that is really full: a small file system of the test's own.
    code, err, kept = in_own_tmpfs(tmp, ["record", "--input", mp4, "--profile", "5", "-o", "OUT/full.wmv"],
                                   "size=96k")
    if code is not None:
        check(code == 1 and "disk full: kept " in err, f"a full disk is named as such ({code}: {err.strip()!r})")
        kept_matches_file(err, kept.get("full.wmv"))
    # A disk full from the first byte: the start fails.
    code, _, err = run(["record", "--input", mp4, "--profile", "5", "-y", "-o", "/dev/full"])
    check(code == 1 and "SaveAsfStart2" in err, f"/dev/full: the start fails, named ({code}: {err.strip()!r})")


def kept_matches_file(err, path):
    """The 'kept N s, finished and indexed' of a message against the file itself."""
    m = re.search(r"kept (\d+\.\d\d) s, (finished and indexed|finished but not indexed)", err)
    check(m is not None and path is not None and os.path.exists(path),
          f"the message says what was kept ({err.strip()!r})")
    if not m or not path or not os.path.exists(path):
        return
    data = info(path)
    duration = (attribute(data, "Duration") or 0) / 1e7
    check(abs(duration - float(m.group(1))) < 0.006, f"{path}: kept {m.group(1)} s is the file's {duration:.3f} s")
    check(attribute(data, "Broadcast") is False, f"{path}: the kept file is finished")
    indexed = SIMPLE_INDEX in top_level_objects(path)
    check(indexed == (m.group(2) == "finished and indexed"), f"{path}: '{m.group(2)}' and indexed is {indexed}")
    errors = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", "null", "-"],
                            capture_output=True, text=True, timeout=60).stderr
    check(errors.strip() == "", f"{path}: the kept file decodes cleanly ({errors.strip()[:200]})")


def in_own_tmpfs(tmp, args, mount_options):
    """The tool run with a tmpfs of its own, mounted (with mount_options) in a mount namespace where OUT/ at
    the start of an argument names it: (exit status, stderr, {name: copy of each file it left there}).
    (None, "", {}) where this machine gives no such namespace; the case then says it skipped the row."""
    if subprocess.run(["unshare", "-rm", "true"], capture_output=True).returncode != 0:
        print(f"skipped: no mount namespace for {' '.join(args)[:60]}")
        return None, "", {}
    tmp = tempfile.mkdtemp(prefix="fs-", dir=tmp)
    mnt, out = os.path.join(tmp, "mnt"), os.path.join(tmp, "out")
    os.mkdir(mnt)
    os.mkdir(out)
    script = ('mount -t tmpfs -o "$1" tmpfs "$2" || exit 99; shift 3; "$@"; rc=$?; '
              'cp -p "$MNT"/* "$OUT"/ 2>/dev/null; exit $rc')
    env = dict(os.environ, MNT=mnt, OUT=out)
    args = [mnt + a[3:] if a.startswith("OUT/") else a for a in args]
    p = subprocess.run(["unshare", "-rm", "sh", "-c", script, "sh", mount_options, mnt, out, TOOL] + args,
                       capture_output=True, text=True, timeout=120, env=env)
    if p.returncode == 99:
        print(f"skipped: tmpfs cannot be mounted ({p.stderr.strip()})")
        return None, "", {}
    return p.returncode, p.stderr, {name: os.path.join(out, name) for name in os.listdir(out)}


def snapshot(folder):
    """Every regular file under folder with its bytes, to show that nothing was written."""
    files = {}
    for root, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(root, name)
            if os.path.isfile(path) and not os.path.islink(path):
                with open(path, "rb") as f:
                    files[os.path.relpath(path, folder)] = f.read()
    return files


def as_nobody():
    """Root passes every permission check: the permission rows run as nobody."""
    if os.geteuid() == 0:
        os.setgroups([])
        os.setgid(65534)
        os.setuid(65534)


def case_protect(tmp):
    os.chmod(tmp, 0o755)  # the rows run as nobody reach their files
    mp4 = os.path.join(tmp, "in.mp4")
    other = os.path.join(tmp, "other.mp4")
    y4m = os.path.join(tmp, "in.y4m")
    ffmpeg(["-f", "lavfi", "-i", "testsrc=size=320x240:rate=30:duration=1", "-f", "lavfi",
            "-i", "sine=frequency=440:duration=1", "-c:v", "mpeg4", "-c:a", "aac", mp4])
    ffmpeg(["-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30:duration=2", "-c:v", "mpeg4", other])
    ffmpeg(["-f", "lavfi", "-i", "testsrc=size=176x144:rate=15:duration=0.5", "-pix_fmt", "yuv420p", y4m])
    os.symlink("in.mp4", os.path.join(tmp, "link.mp4"))
    os.link(mp4, os.path.join(tmp, "hard.mp4"))
    existing = os.path.join(tmp, "existing.wmv")
    code, _, err = run(["record", "--input", other, "--profile", "0", "-o", existing])
    check(code == 0, f"the existing output is made ({err.strip()})")
    folder = os.path.join(tmp, "folder")
    os.mkdir(folder)
    os.mkfifo(os.path.join(tmp, "fifo"))
    locked = os.path.join(tmp, "locked")
    os.mkdir(locked, 0o555)
    readonly = os.path.join(tmp, "readonly.wmv")
    shutil.copy(existing, readonly)
    os.chmod(readonly, 0o444)
    t = lambda name: os.path.join(tmp, name)
    rows = [
        # args, exit status, a piece of the message, run as nobody
        (["--input", mp4, "-o", mp4], 1, "is the input", False),
        (["--input", mp4, "-y", "-o", mp4], 1, "is the input", False),            # -y does not lift it
        (["--input", mp4, "-y", "-o", t("link.mp4")], 1, "is the input", False),   # through a symlink
        (["--input", t("link.mp4"), "-y", "-o", mp4], 1, "is the input", False),
        (["--input", mp4, "-y", "-o", t("hard.mp4")], 1, "is the input", False),   # a hard link
        (["--video", y4m, "--audio", mp4, "-y", "-o", mp4], 1, "is the input", False),
        (["--input", mp4, "-o", existing], 1, "already exists; give -y", False),
        (["--input", mp4, "-n", "-o", existing], 1, "already exists; give -y", False),
        (["--input", mp4, "-y", "-n", "-o", existing], 2, "not both", False),
        (["--input", mp4, "-o", "-"], 2, "seekable", False),
        (["--input", mp4, "-y", "-o", "-"], 2, "seekable", False),
        (["--input", mp4, "-o", "pipe:1"], 2, "seekable", False),
        (["--input", mp4, "-y", "-o", folder], 1, "not a regular file (it is a folder)", False),
        (["--input", mp4, "-y", "-o", t("fifo")], 1, "not a regular file (it is a pipe)", False),
        (["--input", mp4, "-o", t("none/out.wmv")], 1, "no such folder", False),
        (["--input", mp4, "-o", t("locked/out.wmv")], 1, "permission denied", True),
        (["--input", mp4, "-y", "-o", readonly], 1, "permission denied", True),
    ]
    for args, status, piece, nobody in rows:
        before = snapshot(tmp)
        code, stdout, err = run(["record"] + args + ["--profile", "0"], cwd=tmp, stdin=subprocess.DEVNULL,
                                preexec_fn=as_nobody if nobody else None)
        shown = " ".join(os.path.relpath(a, tmp) if a.startswith(tmp) else a for a in args)
        check(code == status, f"{shown}: exit {status} (got {code}: {err.strip()!r})")
        check(piece in err, f"{shown}: the message names the reason ({piece!r} in {err.strip()!r})")
        check(snapshot(tmp) == before, f"{shown}: every file is as it was, and none was added")
    # Standard input that is the output, redirected from it.
    with open(y4m, "rb") as f:
        before = snapshot(tmp)
        code, _, err = run(["record", "--video", "-", "--profile", "0", "-y", "-o", y4m], stdin=f)
    check(code == 1 and "is the input '-'" in err, f"--video - < in.y4m -o in.y4m: refused ({code}: {err.strip()!r})")
    check(snapshot(tmp) == before, "--video - < in.y4m -o in.y4m: every file is as it was")
    # With -y the existing output is replaced by the new save.
    code, _, err = run(["record", "--input", mp4, "--profile", "0", "-y", "-o", existing])
    check(code == 0, f"-y replaces the existing output ({err.strip()})")
    if code == 0:
        saved_file_checks(existing, 15, (176, 144), "")  # the 1 s input at 15 fps, not the 2 s one


def case_profiles(tmp):
    code, out, err = run(["profiles"])
    check(code == 0, f"profiles exits 0 ({err.strip()})")
    check("WMV profiles" in out and "WMA profiles" in out, "profiles lists both kinds")
    code, out, err = run(["profiles", "--json"])
    check(code == 0, f"profiles --json exits 0 ({err.strip()})")
    data = json.loads(out)
    check(len(data.get("wmv", [])) > 0 and len(data.get("wma", [])) > 0, "both lists have profiles")
    for p in data.get("wmv", []):
        check("video" in p and "audio" in p and p["kbps"] > 0, f"WMV profile {p['index']}: picture, sound, bit rate")
        check(p["video"]["bitrate"] + p["audio"]["bitrate"] == p["bitrate"], f"WMV profile {p['index']}: rates add up")
    for p in data.get("wma", []):
        check("video" not in p and "audio" in p and p["kbps"] > 0, f"WMA profile {p['index']}: sound and bit rate")
    names = [p["name"] for p in data.get("wmv", [])]
    check(any(str(p["kbps"]) in p["name"] for p in data.get("wmv", [])), f"bit rates agree with names ({names[:2]})")


def case_failures(tmp):
    mp4 = os.path.join(tmp, "in.mp4")
    ffmpeg(["-f", "lavfi", "-i", "testsrc=size=320x240:rate=30:duration=0.5", "-c:v", "mpeg4", mp4])
    out = os.path.join(tmp, "out.wmv")
    rows = [
        # args, exit status, a piece of the message
        (["record", "--input", os.path.join(tmp, "missing.mp4"), "--profile", "5", "-o", out], 1,
         "No such file"),
        (["record", "--input", mp4, "--profile", "99", "-o", out], 2, "no profile 99"),
        (["record", "--input", mp4, "--profile", "wma:-1", "-o", out], 2, "no profile -1 in the WMA list"),
        (["record", "--input", mp4, "--profile", "five", "-o", out], 2, "is not a profile"),
        (["record", "--input", mp4, "-o", out], 2, "--profile"),
        (["record", "--input", mp4, "--profile", "5"], 2, "-o OUT"),
        (["record", "--input", mp4, "--profile", "5", "-o", os.path.join(tmp, "no", "such", "x.wmv")], 1,
         "does not exist"),
        (["record", "--input", mp4, "--profile", "wma:3", "-o", out], 1, "has none"),  # no sound in the input
        (["record", "--input", mp4, "--custom", "--audio-kbps", "100", "-o", out], 1, "offer no stereo format"),
        # Sizes the codecs cannot code, and bit rates no format reaches, mono and stereo alike.
        (["record", "--input", mp4, "--custom", "--size", "641x359", "-o", out], 2,
         "--size 641x359: the video codecs take even widths and heights only"),
        (["record", "--input", mp4, "--custom", "--size", "640x359", "-o", out], 2, "640x358 or 640x360 would do"),
        (["record", "--input", mp4, "--custom", "--channels", "1", "--audio-kbps", "500", "-o", out], 1,
         "no mono format of 500 kbps at 44100 Hz (the highest is "),
        (["record", "--input", mp4, "--custom", "--audio-kbps", "500", "-o", out], 1,
         "no stereo format of 500 kbps at 44100 Hz (the highest is "),
        (["record", "--input", mp4, "--custom", "--channels", "1", "--audio-kbps", "1", "-o", out], 1,
         "no mono format of 1 kbps at 44100 Hz (the lowest is "),
        (["record", "--input", mp4, "--custom", "--channels", "1", "--rate", "12345", "-o", out], 1,
         "no mono format at 12345 Hz (they offer mono sound at "),
        (["record", "--input", mp4, "--profile", "5", "--size", "64x64", "-o", out], 2, "goes with --custom"),
        (["record", "--input", mp4, "--profile", "5", "--title", "x" * 300, "-o", out], 2, "at most 259"),
        (["record", "--video", "-", "--audio", "-", "--custom", "-o", out], 2, "both read standard input"),
        (["record", "--bogus"], 2, "unknown option --bogus"),
        (["record", "--input", mp4, "--profile", "5", "-t", "2x", "-o", out], 2, "is not a positive time"),
        (["record", "--input", mp4, "--profile", "5", "-t", "1:70", "-o", out], 2, "is not a positive time"),
        (["record", "--input", mp4, "--profile", "5", "-t", "0", "-o", out], 2, "is not a positive time"),
        (["record", "-ss", "-1", "--input", mp4, "--profile", "5", "-o", out], 2, "-ss: '-1' is not a time"),
        (["record", "-ss", "5", "--input", mp4, "--profile", "5", "-o", out], 1, "-ss is at or past the end"),
        (["record", "-f", "nosuch", "-i", mp4, "--profile", "5", "-o", out], 2, "no such input format or device"),
        (["record", "-i", mp4, "-f", "lavfi", "--profile", "5", "-o", out], 2, "no input follows"),
        (["record", "-f", "lavfi", "-video_size", "64x64", "-i", "testsrc2", "--profile", "5", "-o", out], 2,
         "-video_size is no option of input lavfi 'testsrc2'"),
        (["record", "-f", "lavfi", "-i", "nosuchsource", "--profile", "5", "-o", out], 1,
         "cannot open input lavfi 'nosuchsource'"),
        (["record", "-f", "v4l2", "-i", "/dev/no-such-camera", "--profile", "5", "-o", out], 1,
         "cannot open input v4l2 '/dev/no-such-camera'"),
        (["record", "-i", "-", "--profile", "5", "-o", out], 2, "standard input is read by --video -"),
        (["record", "--video", mp4, "--video", mp4, "--profile", "5", "-o", out], 2, "name one input each"),
        (["info", os.path.join(tmp, "missing.wmv")], 1, "No such file"),
        (["info", mp4], 1, "AsfGetAttributeFromFile"),
        (["info"], 2, "one file"),
        (["frobnicate"], 2, "unknown command"),
    ]
    for args, status, piece in rows:
        code, stdout, err = run(args, stdin=subprocess.DEVNULL)
        check(code == status, f"{' '.join(args)[:80]}: exit {status} (got {code})")
        check(piece in err, f"{' '.join(args)[:80]}: the message names it ({piece!r} in {err.strip()!r})")
        check(stdout == "", f"{' '.join(args)[:80]}: nothing on stdout")
    check(not os.path.exists(out), "no output was left by the refused runs")
    # Every subcommand has its --help; record's says where the content description goes.
    for command in ["profiles", "record", "info"]:
        code, stdout, _ = run([command, "--help"])
        check(code == 0 and stdout.startswith("usage: asfsave " + command), f"{command} --help")
    _, stdout, _ = run(["record", "--help"])
    check("Only the custom save writes a content description" in stdout, "record --help says what a title does")


def case_timing(tmp):
    # Inputs at the NTSC family's rates keep every picture at its own time in
    # a custom save, over long enough for a rounded frame duration to drift.
    for rate, seconds in (("30000/1001", 20), ("24000/1001", 20)):
        src = os.path.join(tmp, "in-%s.mp4" % rate.split("/")[0])
        ffmpeg(["-f", "lavfi", "-i", f"testsrc2=size=160x120:rate={rate}:duration={seconds}", "-f", "lavfi",
                "-i", f"sine=duration={seconds}", "-c:v", "mpeg4", "-q:v", "5", "-c:a", "aac", src])
        out = os.path.join(tmp, "out-%s.wmv" % rate.split("/")[0])
        code, _, err = run(["record", "-i", src, "--custom", "-o", out])
        check(code == 0, f"{rate}: record exits 0 ({err.strip()})")
        check(err.count("note:") == 1 and "keeps the input's own time" in err,
              f"{rate}: the whole-number header rate is said once ({err.strip()!r})")
        if code != 0:
            continue
        wanted, got = frame_times(src), frame_times(out)
        check(len(got) == len(wanted), f"{rate}: {len(wanted)} pictures, as the input has (got {len(got)})")
        worst = max((abs((g - got[0]) - (w - wanted[0])) for g, w in zip(got, wanted)), default=1)
        check(worst <= 0.001, f"{rate}: every picture at the input's time within 1 ms (worst {worst * 1000:.3f} ms)")

    # -t compares exact times: no picture at or after the limit, none short of it.
    sources = {}
    for rate in ("15", "24", "25", "30000/1001", "30"):
        sources[rate] = os.path.join(tmp, "t-%s.mp4" % rate.split("/")[0])
        ffmpeg(["-f", "lavfi", "-i", f"testsrc2=size=176x144:rate={rate}:duration=3", "-c:v", "mpeg4",
                sources[rate]])
    rows = [
        # input rate, arguments, pictures
        ("15", ["--custom", "-t", "2"], 30),
        ("24", ["--custom", "-t", "2"], 48),
        ("25", ["--custom", "-t", "2"], 50),
        ("30000/1001", ["--custom", "-t", "2"], 60),
        ("30", ["--custom", "-t", "2"], 60),
        ("30", ["--profile", "5", "-t", "2"], 60),           # the profile's 30 fps
        ("15", ["--profile", "0", "-t", "1"], 15),           # the profile's 15 fps
        ("30", ["--custom", "-t", "1.5"], 45),               # the time syntax's forms
        ("30", ["--custom", "-t", "1500ms"], 45),
        ("30", ["--custom", "-t", "0:01.5"], 45),
        ("30", ["--custom", "-t", "00:00:01.5"], 45),
        ("30", ["--custom", "--duration=1.5"], 45),
        ("30", ["-ss", "1", "INPUT", "--custom"], 60),       # -ss before the input binds to it
        ("30", ["INPUT", "-ss", "0:01.5", "--custom"], 45),  # after the last input: the whole save's
        ("30", ["-ss", "1", "INPUT", "--custom", "-t", "1"], 30),
    ]
    for i, (rate, args, pictures) in enumerate(rows):
        out = os.path.join(tmp, f"t{i}.wmv")
        args = ["-i", sources[rate]] + args if "INPUT" not in args else \
            sum((["-i", sources[rate]] if a == "INPUT" else [a] for a in args), [])
        shown = f"{rate} fps, {' '.join(a for a in args if not a.startswith(tmp))}"
        code, _, err = run(["record"] + args + ["-o", out])
        check(code == 0, f"{shown}: exits 0 ({err.strip()})")
        if code == 0:
            streams, _ = probe(out)
            frames = int(streams.get("video", {}).get("nb_read_frames", -1))
            check(frames == pictures, f"{shown}: {pictures} pictures (got {frames})")
    # -ss starts at the input's picture of that time: the saved first picture is it.
    out = os.path.join(tmp, "ss.wmv")
    reference = os.path.join(tmp, "at1s.yuv")
    ffmpeg(["-ss", "1", "-i", sources["30"], "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "yuv420p", reference])
    code, _, err = run(["record", "-ss", "1", "-i", sources["30"], "--custom", "-t", "1", "--video-kbps", "3000",
                        "-o", out])
    if code == 0:
        first = os.path.join(tmp, "ss-first.wmv")
        ffmpeg(["-i", out, "-frames:v", "1", "-c:v", "wmv2", "-q:v", "1", first])
        value = psnr(first, reference, (176, 144))
        check(value > 30, f"-ss 1: the first picture is the input's at 1 s (PSNR {value:.1f} dB)")


def case_inputs(tmp):
    # Generated sources stand in for a camera and a microphone: the pictures
    # of one input, the sound of the other, whichever comes first.
    video = ["-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2"]
    sound = ["-f", "lavfi", "-i", "sine=frequency=440:duration=2"]
    wav = os.path.join(tmp, "tone.wav")
    ffmpeg(["-f", "lavfi", "-i", "sine=frequency=440:duration=2", wav])
    # -f binds to its own input only: the WAV after the lavfi one is read as a file.
    for i, inputs in enumerate((video + sound, sound + video, video + ["-i", wav])):
        out = os.path.join(tmp, f"lavfi{i}.wmv")
        code, _, err = run(["record"] + inputs + ["--custom", "--title", "Two inputs", "-o", out])
        check(code == 0, f"two lavfi inputs ({i}): exits 0 ({err.strip()})")
        if code != 0:
            continue
        duration = saved_file_checks(out, 50, (320, 240), "Two inputs")
        check(1.9 < duration < 2.2, f"two lavfi inputs ({i}): about 2 s ({duration})")
        level = subprocess.run(["ffmpeg", "-nostdin", "-i", out, "-map", "0:a", "-af", "volumedetect", "-f", "null",
                                "-"], capture_output=True, text=True, timeout=60).stderr
        mean = [float(l.split("mean_volume:")[1].split()[0]) for l in level.splitlines() if "mean_volume:" in l]
        check(mean and mean[0] > -30, f"two lavfi inputs ({i}): the sound is the tone, not silence ({mean})")
    # A profile of the WMA list takes the sound input's, though a video input comes first.
    out = os.path.join(tmp, "lavfi.wma")
    code, _, err = run(["record"] + video + sound + ["--profile", "wma:4", "-o", out])
    check(code == 0, f"two lavfi inputs into wma:4: exits 0 ({err.strip()})")

    # A format's own options bind to the input after them: raw pictures say
    # nothing of their size, rate or layout.
    raw = os.path.join(tmp, "pictures.yuv")
    ffmpeg(["-f", "lavfi", "-i", "testsrc2=size=176x144:rate=25:duration=1", "-f", "rawvideo", "-pix_fmt", "yuv420p",
            raw])
    out = os.path.join(tmp, "raw.wmv")
    code, _, err = run(["record", "-f", "rawvideo", "-video_size", "176x144", "-pixel_format", "yuv420p",
                        "-framerate", "25", "-i", raw, "--custom", "-o", out])
    check(code == 0, f"raw pictures with their format's options: exits 0 ({err.strip()})")
    if code == 0:
        saved_file_checks(out, 25, (176, 144), "")

    # A phone's video tagged with a turn: saved upright as ffmpeg shows it,
    # or as stored with --no-autorotate.
    plain = os.path.join(tmp, "plain.mp4")
    ffmpeg(["-f", "lavfi", "-i", "testsrc2=size=320x176:rate=25:duration=1", "-c:v", "mpeg4", "-q:v", "2", plain])
    for turn in (90, 180, 270):
        tagged = os.path.join(tmp, f"rotate{turn}.mp4")
        ffmpeg(["-i", plain, "-c", "copy", "-metadata:s:v:0", f"rotate={turn}", tagged])
        for autorotate in (True, False):
            reference = os.path.join(tmp, f"ref{turn}{autorotate}.yuv")
            ffmpeg(([] if autorotate else ["-noautorotate"]) + ["-i", tagged, "-f", "rawvideo", "-pix_fmt",
                                                                 "yuv420p", reference])
            size = (176, 320) if autorotate and turn != 180 else (320, 176)
            out = os.path.join(tmp, f"rotate{turn}{autorotate}.wmv")
            code, _, err = run(["record", "-i", tagged, "--custom", "--video-kbps", "3000", "-o", out] +
                               ([] if autorotate else ["--no-autorotate"]))
            shown = f"rotate={turn}{'' if autorotate else ' --no-autorotate'}"
            check(code == 0, f"{shown}: exits 0 ({err.strip()})")
            if code != 0:
                continue
            streams, _ = probe(out)
            got = (streams.get("video", {}).get("width"), streams.get("video", {}).get("height"))
            check(got == size, f"{shown}: the picture is {size} (got {got})")
            value = psnr(out, reference, size)
            check(value > 30, f"{shown}: the pictures are ffmpeg's own (PSNR {value:.1f} dB)")


def video_kbps(path):
    """The video stream's rate as its packets hold it, read by ffprobe."""
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v", "-show_entries", "packet=size",
                          "-of", "csv=p=0", path], capture_output=True, text=True, timeout=60).stdout
    _, duration = probe(path)
    return sum(int(x) for x in out.split()) * 8 / max(duration, 1e-3) / 1000


def case_causes(tmp):
    # Inputs cut short: an MP4 whose last packets are gone fails to decode;
    # a Matroska file simply ends. Each says what was kept.
    ten = os.path.join(tmp, "ten.mp4")
    # -threads fixes the file's bytes whatever the machine (its encoder codes
    # a slice per thread).
    ffmpeg(["-f", "lavfi", "-i", "testsrc=size=320x240:rate=30:duration=10", "-f", "lavfi", "-i",
            "sine=duration=10", "-threads", "15", "-c:v", "mpeg4", "-c:a", "aac", "-movflags", "+faststart", ten])
    mkv = os.path.join(tmp, "ten.mkv")
    ffmpeg(["-i", ten, "-c", "copy", mkv])
    # The MP4's last picture is cut in half: its decoder reports that as
    # invalid data on frame threads (two processors and more), and with one
    # thread gives the pictures before it and ends, so either message may
    # come; each says what was kept.
    failed = (1, ["decoding input", "; kept "])
    ended = (0, ["warning: the input ended at ", "before the 10.0", "(is it cut short?): kept "])
    rows = [
        # input, the outcomes it may have: exit status and pieces of the message
        (ten, [failed, ended]),
        (mkv, [ended]),
    ]
    for source, outcomes in rows:
        cut = source.replace("ten.", "cut.")
        with open(source, "rb") as f, open(cut, "wb") as g:
            data = f.read()
            g.write(data[:len(data) * 45 // 100])
        out = cut + ".wmv"
        code, _, err = run(["record", "--input", cut, "--profile", "5", "-o", out])
        name = os.path.basename(cut)
        matching = [pieces for status, pieces in outcomes if status == code]
        check(len(matching) == 1, f"{name}: exit {[s for s, _ in outcomes]} (got {code}: {err.strip()!r})")
        for piece in matching[0] if matching else []:
            check(piece in err, f"{name}: {piece!r} in {err.strip()!r}")
        kept_matches_file(err, out)
    # The length expected of a cut input starts at its -ss.
    cut = os.path.join(tmp, "cut.mkv")
    code, _, err = run(["record", "-ss", "2", "--input", cut, "--profile", "5", "-o", os.path.join(tmp, "cut-ss.wmv")])
    check(code == 0 and "before the 8.0" in err and "it declares after -ss 2.00 s (is it cut short?)" in err,
          f"-ss 2 of the cut input: warned against the 8 s after it ({err.strip()!r})")
    # The whole input says nothing of the kind, nor does a -t or -ss that
    # leaves out its end or its start.
    for args, name in [([], "the whole input"), (["-t", "2"], "-t 2"), (["-ss", "7"], "-ss 7"),
                       (["-ss", "3", "-t", "2"], "-ss 3 -t 2")]:
        code, _, err = run(["record"] + args + ["--input", mkv, "--profile", "5", "-y", "-o",
                                                 os.path.join(tmp, "whole.wmv")])
        check(code == 0 and "cut short" not in err, f"{name} is not called cut short ({err.strip()!r})")

    # A read-only file system is named before anything is written.
    code, err, left = in_own_tmpfs(tmp, ["record", "--input", ten, "--profile", "5", "-o", "OUT/out.wmv"],
                                   "ro,size=1m")
    if code is not None:
        check(code == 1 and "read-only file system" in err, f"a read-only file system is named ({code}: {err!r})")
        check(left == {}, f"nothing was written there ({left})")

    # The video's real rate against the declared one: on noise a system
    # profile's WMV8 (profile 5, 300 kbps at 320x240) passes it by far, where
    # the custom save's WMV9 keeps to it, as it does on a slow pattern.
    noise = os.path.join(tmp, "noise.mp4")
    ffmpeg(["-f", "lavfi", "-i", "nullsrc=size=320x240:rate=30:duration=2,geq=random(1)*255:128:128",
            "-c:v", "mpeg4", "-q:v", "2", noise])
    smooth = os.path.join(tmp, "smooth.mp4")
    ffmpeg(["-f", "lavfi", "-i", "testsrc=size=320x240:rate=30:duration=2", "-c:v", "mpeg4", smooth])
    custom = ["--custom", "--video-kbps", "300"]
    for source, save, warned in [(noise, ["--profile", "5"], True), (noise, custom, False), (smooth, custom, False)]:
        out = source + "-" + save[0].lstrip("-") + ".wmv"
        code, _, err = run(["record", "--input", source] + save + ["-o", out])
        name = os.path.basename(source) + " " + " ".join(save)
        check(code == 0, f"{name} at 300 kbps exits 0 ({err.strip()!r})")
        m = re.search(r"warning: the video came to (\d+) kbps, [\d.]+ times its declared 300 kbps", err)
        check((m is not None) == warned, f"{name}: warned of the rate is {warned} ({err.strip()!r})")
        if m and code == 0:
            real = video_kbps(out)
            check(abs(int(m.group(1)) - real) < 0.05 * real, f"{name}: {m.group(1)} kbps is ffprobe's {real:.0f}")


def progress_blocks(text):
    """-progress output as a list of {key: value} blocks; every line must be key=value."""
    blocks, block = [], {}
    for line in text.splitlines():
        m = re.fullmatch(r"([a-z_]+)=(\S+)", line)
        check(m is not None, f"-progress line {line!r} is key=value")
        if not m:
            continue
        block[m.group(1)] = m.group(2)
        if m.group(1) == "progress":
            blocks.append(block)
            block = {}
    check(block == {}, f"-progress ends with a whole block ({block})")
    return blocks


def check_progress(text, out, seconds):
    frames = int(probe(out)[0].get("video", {}).get("nb_read_frames", -1))
    blocks = progress_blocks(text)
    check(len(blocks) >= 1, "-progress gave blocks")
    if not blocks:
        return
    for b in blocks:
        missing = {"frame", "fps", "bitrate", "total_size", "out_time_us", "out_time", "speed"} - set(b)
        check(not missing, f"-progress block has every key (missing {missing})")
    check([b["progress"] for b in blocks] == ["continue"] * (len(blocks) - 1) + ["end"],
          f"every block continues but the last, which ends ({[b['progress'] for b in blocks]})")
    times = [int(b.get("out_time_us", 0)) for b in blocks]
    check(times == sorted(times), f"out_time_us never goes back ({times})")
    last = blocks[-1]
    check(int(last.get("frame", -1)) == frames, f"the last frame= is the file's {frames} ({last.get('frame')})")
    check(int(last.get("total_size", -1)) == os.path.getsize(out), f"the last total_size= is the file's size")
    check(abs(int(last.get("out_time_us", 0)) / 1e6 - seconds) < 0.1, f"out_time_us is about {seconds} s ({last})")
    check(re.fullmatch(r"[\d.]+kbits/s", last.get("bitrate", "")) is not None, f"bitrate= ({last.get('bitrate')})")


def run_on_terminal(args):
    """The tool with its stderr on a pseudo-terminal: (exit status, what the terminal got)."""
    master, slave = pty.openpty()
    p = subprocess.Popen([TOOL] + args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=slave)
    os.close(slave)
    got = b""
    while True:
        try:
            chunk = os.read(master, 4096)
        except OSError:  # the terminal's other side is closed
            break
        if not chunk:
            break
        got += chunk
    os.close(master)
    return p.wait(timeout=120), got.decode(errors="replace")


def case_progress(tmp):
    mp4 = os.path.join(tmp, "in.mp4")
    ffmpeg(["-f", "lavfi", "-i", "testsrc=size=320x240:rate=30:duration=2", "-f", "lavfi",
            "-i", "sine=duration=2", "-c:v", "mpeg4", "-c:a", "aac", mp4])
    # A paced pipe, so the save lasts and reports on its way.
    out = os.path.join(tmp, "paced.wmv")
    producer = subprocess.Popen(["ffmpeg", "-nostdin", "-v", "error", "-re", "-f", "lavfi", "-i",
                                 "testsrc=size=176x144:rate=15:duration=1.6", "-pix_fmt", "yuv420p",
                                 "-f", "yuv4mpegpipe", "-"], stdout=subprocess.PIPE)
    p = subprocess.run([TOOL, "record", "--video", "-", "--custom", "--video-kbps", "400", "-progress", "pipe:1",
                        "-o", out],
                       stdin=producer.stdout, capture_output=True, text=True, timeout=120)
    producer.stdout.close()
    producer.wait(timeout=60)
    check(p.returncode == 0 and p.stderr == "", f"-progress pipe:1 exits 0, quiet on stderr ({p.stderr.strip()!r})")
    if p.returncode == 0:
        check_progress(p.stdout, out, 1.6)
        check(len(progress_blocks(p.stdout)) >= 3, "a save of 1.6 s reports on its way, every half second")
    # A reader that goes away after the first block ends the reports, not the save.
    out = os.path.join(tmp, "reader-gone.wmv")
    producer = subprocess.Popen(["ffmpeg", "-nostdin", "-v", "error", "-re", "-f", "lavfi", "-i",
                                 "testsrc=size=176x144:rate=15:duration=1.6", "-pix_fmt", "yuv420p",
                                 "-f", "yuv4mpegpipe", "-"], stdout=subprocess.PIPE)
    recorder = subprocess.Popen([TOOL, "record", "--video", "-", "--custom", "--video-kbps", "400", "-progress",
                                 "pipe:1", "-o", out], stdin=producer.stdout, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)
    producer.stdout.close()
    recorder.stdout.readline()
    recorder.stdout.close()
    err = recorder.stderr.read()
    recorder.wait(timeout=60)
    producer.wait(timeout=60)
    check(recorder.returncode == 0 and "the save goes on without them" in err,
          f"a -progress reader that goes away: exit 0, said ({recorder.returncode}: {err.strip()!r})")
    if recorder.returncode == 0:
        saved_file_checks(out, 24, (176, 144), "")
    # To a file, and -t: the input's length known, the stats line has the share done.
    out = os.path.join(tmp, "file.wmv")
    report = os.path.join(tmp, "report.txt")
    code, stdout, err = run(["record", "--input", mp4, "--profile", "5", "-t", "1", "-progress", report, "-stats",
                             "-o", out])
    check(code == 0 and stdout == "", f"-progress FILE -stats exits 0 ({err.strip()!r})")
    if code == 0:
        with open(report) as f:
            check_progress(f.read(), out, 1.0)
        lines = err.splitlines()
        check(lines and all(re.fullmatch(r"frame= *\d+ fps= *[\d.]+ size= *\d+KiB time=\d\d:\d\d:\d\d\.\d\d "
                                         r"bitrate= *[\d.]+kbits/s speed= *[\d.e+]+x +\d+%( eta=[\d:]+)?", l)
                                for l in lines), f"-stats off a terminal: one stats line each time ({err!r})")
        check(lines and lines[-1].endswith("100%"), f"the last line is 100 % done ({lines[-1:]})")
    # The command's own single-dash options before an -i stay the command's,
    # and the share done counts from -ss: the last line is 100 %, not 50.
    out = os.path.join(tmp, "from-ss.wmv")
    report = os.path.join(tmp, "report-ss.txt")
    code, stdout, err = run(["record", "-stats", "-progress", report, "-v", "info", "-ss", "1", "--input", mp4,
                             "--profile", "5", "-o", out])
    check(code == 0, f"-stats -progress -v before -ss and the input exit 0 ({err.strip()!r})")
    if code == 0:
        with open(report) as f:
            check_progress(f.read(), out, 1.0)
        lines = err.splitlines()
        check(lines and lines[-1].startswith("frame=") and lines[-1].endswith("100%"),
              f"-ss 1 of 2 s: the last line is 100 % done ({lines[-1:]})")

    # The targets -progress takes: a file path or pipe:N, nothing else.
    rows = [
        # target, a piece of the message
        ("tcp://localhost:9", "not an address"),
        ("pipe:x", "by its number"),
        ("pipe:", "by its number"),
        ("pipe:0", "standard input"),
        ("pipe:57", "not open"),
        ("-", "pipe:1"),
        (mp4, "is the input"),
        (os.path.join(tmp, "refused.wmv"), "is the output"),
    ]
    for target, piece in rows:
        before = snapshot(tmp)
        code, _, err = run(["record", "--input", mp4, "--profile", "5", "-progress", target, "-o",
                            os.path.join(tmp, "refused.wmv")])
        check(code == 2 and piece in err, f"-progress {target}: refused ({piece!r} in {err.strip()!r}, exit {code})")
        check(snapshot(tmp) == before, f"-progress {target}: nothing written")

    # On a terminal the stats line is on by default and rewritten in place;
    # -nostats, -loglevel quiet and -v error silence it.
    rows = [
        # options, stats line shown, anything at all shown
        ([], True, True),
        (["-nostats"], False, True),
        (["-loglevel", "quiet"], False, False),
        (["-v", "error"], False, False),
        (["-v", "warning", "-stats"], False, False),
        (["-v", "verbose", "-nostats"], False, True),
    ]
    for (options, stats, anything), before in [(row, False) for row in rows] + [(row, True) for row in rows[1:]]:
        # Given before the input, each is the command's, not the input format's.
        args = ["--input", mp4, "--profile", "5", "-y", "-o", os.path.join(tmp, "tty.wmv")]
        code, got = run_on_terminal(["record"] + (options + args if before else args + options))
        check(code == 0, f"on a terminal with {options}: exit 0 ({got!r})")
        check(("frame=" in got) == stats, f"on a terminal with {options}: stats line shown is {stats} ({got!r})")
        check((got.strip() != "") == anything, f"on a terminal with {options}: anything shown is {anything} ({got!r})")
        if stats:
            check("\r" in got and got.count("\n") <= 3, f"the stats line is rewritten in place ({got!r})")
    # Quiet is quiet also when the save fails, and the status still says it.
    code, _, err = run(["record", "--input", os.path.join(tmp, "missing.mp4"), "--profile", "5", "-v", "quiet",
                        "-o", os.path.join(tmp, "x.wmv")])
    check(code == 1 and err == "", f"-v quiet: a failure exits 1 and says nothing ({code}: {err!r})")
    for args, status, piece in [(["-stats", "-nostats"], 2, "not both"), (["-loglevel", "loud"], 2, "not a log level")]:
        code, _, err = run(["record", "--input", mp4, "--profile", "5", "-o", os.path.join(tmp, "x.wmv")] + args)
        check(code == status and piece in err, f"{args}: exit {status}, {piece!r} ({code}: {err.strip()!r})")

    # Standard output that cannot be written is a failure.
    with open("/dev/full", "w") as full:
        for args in [["profiles"], ["profiles", "--json"], ["record", "--help"], ["info", out]]:
            p = subprocess.run([TOOL] + args, stdout=full, stderr=subprocess.PIPE, text=True, timeout=60)
            check(p.returncode == 1 and "writing to standard output failed" in p.stderr,
                  f"{' '.join(args)} > /dev/full: exit 1, said ({p.returncode}: {p.stderr.strip()!r})")


def ffprobe_streams(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_streams", "-show_format", "-of", "json", path],
                         capture_output=True, text=True, timeout=120)
    data = json.loads(out.stdout or "{}")
    return data.get("streams", []), float(data.get("format", {}).get("duration", 0))


def rate(text):
    """ffprobe's "30000/1001" as a number; 0 for "0/0"."""
    num, _, den = text.partition("/")
    return float(num) / float(den or 1) if float(den or 1) else 0.0


def numbers_agree_with_ffprobe(path):
    """Every stream's numbers in info --json against ffprobe's reading of the same file; the file's length
    against ffprobe's, and 'indexed' against the index objects the file holds."""
    data = info(path)
    name = os.path.basename(path)
    theirs, duration = ffprobe_streams(path)
    ours = data.get("streams", [])
    check(len(ours) == len(theirs), f"{name}: {len(theirs)} streams (info lists {len(ours)})")
    for mine, their in zip(sorted(ours, key=lambda s: s["type"]), sorted(theirs, key=lambda s: s["codec_type"])):
        kind = their["codec_type"]
        where = f"{name} {kind}"
        check(mine["type"] == kind, f"{where}: type {mine['type']}")
        check(mine["codec"] == their["codec_name"], f"{where}: codec {mine['codec']} ({their['codec_name']})")
        if "bit_rate" in their:
            check(mine["bit_rate"] == int(their["bit_rate"]), f"{where}: bit rate {mine['bit_rate']} ({their['bit_rate']})")
        if kind == "video":
            check(mine["fourcc"] == their["codec_tag_string"], f"{where}: FourCC {mine['fourcc']}")
            check((mine["width"], mine["height"]) == (their["width"], their["height"]),
                  f"{where}: {mine['width']}x{mine['height']} ({their['width']}x{their['height']})")
            if mine["frame_rate"] is not None:  # files without Extended Stream Properties state none
                check(abs(mine["frame_rate"] - rate(their["avg_frame_rate"])) < 0.01,
                      f"{where}: {mine['frame_rate']} fps ({their['avg_frame_rate']})")
            if their.get("display_aspect_ratio", "N/A") != "N/A":
                check(mine["display_aspect"] == their["display_aspect_ratio"],
                      f"{where}: display aspect {mine['display_aspect']} ({their['display_aspect_ratio']})")
        else:
            check(mine["format_tag"] == int(their["codec_tag"], 16), f"{where}: format tag {mine['format_tag']}")
            check(mine["sample_rate"] == int(their["sample_rate"]), f"{where}: {mine['sample_rate']} Hz")
            check(mine["channels"] == their["channels"], f"{where}: {mine['channels']} channels")
    # ffprobe counts the last packet's length in; the file's own length leaves it out.
    check(abs(data.get("duration_seconds", -1) - duration) < 0.1,
          f"{name}: {data.get('duration_seconds')} s long ({duration})")
    objects = top_level_objects(path)
    check(data.get("indexed") == (SIMPLE_INDEX in objects or INDEX in objects), f"{name}: indexed {data.get('indexed')}")
    check(isinstance(data.get("seekable"), bool), f"{name}: seekable is true or false")
    return data


def case_info_numbers(tmp):
    mp4 = os.path.join(tmp, "in.mp4")
    ffmpeg(["-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=2", "-f", "lavfi",
            "-i", "sine=frequency=440:duration=2", "-c:v", "mpeg4", "-c:a", "aac", mp4])
    ours = [
        (["--custom", "--aspect", "16:9", "--rate", "22050", "--channels", "1", "--audio-kbps", "32"], "custom.wmv"),
        (["--profile", "5"], "profile.wmv"),
        (["--profile", "wma:4"], "sound.wma"),
    ]
    for args, out in ours:
        out = os.path.join(tmp, out)
        code, _, err = run(["record", "--input", mp4, "-o", out] + args)
        check(code == 0, f"record {args} exits 0 ({err.strip()})")
        if code == 0:
            data = numbers_agree_with_ffprobe(out)
            check(data.get("indexed") is True and data.get("seekable") is True, f"{out}: indexed and seekable")
    data = info(os.path.join(tmp, "custom.wmv"))
    video = [s for s in data.get("streams", []) if s["type"] == "video"]
    check(bool(video) and video[0]["frame_rate"] == 25, f"our file states its frame rate ({video})")
    # Files of other producers, with and without a codec list or an index.
    if not os.path.isdir(SAMPLES):
        print(f"no samples at {SAMPLES!r}: the other producers' files are left out")
    for sample in ["lavf-wmv2-utf8.wmv", "lavf-wmv1-wmav1.wmv", "gst-wmv1.wmv", "gst-wmav2-noindex.wmv",
                   "lavf-wmav2-tags.wma"] if os.path.isdir(SAMPLES) else []:
        numbers_agree_with_ffprobe(os.path.join(SAMPLES, sample))
    # A title with control characters: plain info shows them escaped, JSON keeps them as JSON escapes.
    out = os.path.join(tmp, "controls.wmv")
    title = "Red \x1b[31mX\x1b[0m\tand\nmore"
    code, _, err = run(["record", "--input", mp4, "--custom", "--title", title, "-o", out])
    check(code == 0, f"record with control characters in the title exits 0 ({err.strip()})")
    code, stdout, _ = run(["info", out])
    check(code == 0 and "\x1b" not in stdout and "\t" not in stdout,
          f"plain info prints no control characters ({stdout[:200]!r})")
    check("title:        Red \\x1b[31mX\\x1b[0m\\tand\\nmore\n" in stdout, "the title shown with its escapes")
    check(info(out).get("content", {}).get("title") == title, "info --json keeps the title as it is")


def case_strict_options(tmp):
    mp4 = os.path.join(tmp, "in.mp4")
    ffmpeg(["-f", "lavfi", "-i", "testsrc=size=160x120:rate=15:duration=0.5", "-c:v", "mpeg4", mp4])
    out = os.path.join(tmp, "out.wmv")
    record = ["record", "--input", mp4]
    rows = [
        # args, a piece of the message
        (record + ["--profile", "5", "--profile", "6", "-o", out], "--profile is given twice"),
        (record + ["--profile=5", "--profile", "5", "-o", out], "--profile is given twice"),
        (record + ["--profile", "5", "-o", out, "--output", out + "2"], "--output is given twice"),
        (record + ["--custom", "-t", "1", "--duration", "2", "-o", out], "--duration is given twice"),
        (record + ["--custom", "--title", "A", "--title", "B", "-o", out], "--title is given twice"),
        (["info", "--json", out, "--json"], None),  # a flag twice says the same thing twice: no error
        # The command's own options once, wherever they stand among the inputs; spelled as given.
        (["record", "-t", "1", "-i", mp4, "-t", "2", "--custom", "-o", out], "-t is given twice"),
        (["record", "-progress", out + ".txt", "-i", mp4, "--profile", "5", "-progress", "pipe:1", "-o", out],
         "-progress is given twice"),
        (["record", "-v", "info", "-i", mp4, "--profile", "5", "-loglevel", "quiet", "-o", out],
         "-loglevel is given twice"),
        # An input option once for each input, the format's own options among them.
        (["record", "-f", "lavfi", "-f", "lavfi", "-i", "testsrc", "--custom", "-o", out],
         "-f is given twice for one input"),
        (["record", "-i", mp4, "-ss", "1", "-ss", "0.5", "-i", mp4, "--custom", "-o", out],
         "-ss is given twice for one input"),
        (["record", "-i", mp4, "-ss", "0.1", "-ss", "0.2", "--custom", "-o", out],
         "-ss is given twice after the last input"),
        (["record", "-f", "rawvideo", "-video_size", "160x120", "-video_size", "176x144", "-i", mp4, "--custom",
          "-o", out], "-video_size is given twice for one input"),
    ]
    # Not UTF-8: a lone continuation byte, a cut sequence, an overlong slash, a surrogate, past U+10FFFF.
    for bad in [b"ab\x80cd", b"caf\xc3", b"\xc0\xaf", b"\xed\xa0\x80", b"\xf4\x90\x80\x80"]:
        text = os.fsdecode(bad)
        for field in ["--author", "--title", "--rating"]:
            rows.append((record + ["--custom", field, text, "-o", out], field + " is not valid text"))
    # A file to run info on, made after the refusals so that none of them can have written it.
    for args, piece in rows:
        if piece is None:
            continue
        before = snapshot(tmp)
        code, stdout, err = run(args, stdin=subprocess.DEVNULL)
        shown = " ".join(a if a.isprintable() else repr(a) for a in args)[-70:]
        check(code == 2, f"{shown}: exit 2 (got {code})")
        check(piece in err, f"{shown}: the message names it ({piece!r} in {err.strip()!r})")
        check(snapshot(tmp) == before and not os.path.exists(out), f"{shown}: nothing was written")
    # Each input has its own -f and -ss.
    code, _, err = run(["record", "-ss", "0.1", "-i", mp4, "-ss", "0.2", "-f", "lavfi", "-i", "sine=duration=1",
                        "--custom", "-o", os.path.join(tmp, "two.wmv")])
    check(code == 0, f"-ss once before each of two inputs, -f before one: exits 0 ({err.strip()})")
    code, _, err = run(record + ["--custom", "--author", "Zo\u00eb \u6771\u4eac \U0001f3a5", "-o", out])
    check(code == 0, f"well-formed UTF-8 of every length is taken ({err.strip()})")
    check(info(out).get("content", {}).get("author") == "Zo\u00eb \u6771\u4eac \U0001f3a5", "and read back as given")
    code, _, err = run(["info", "--json", out, "--json"])
    check(code == 0, f"a flag given twice is no error ({err.strip()})")


CASES = {name[5:]: f for name, f in globals().items() if name.startswith("case_")}

if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[2] not in CASES:
        print(__doc__)
        sys.exit(2)
    tmp = tempfile.mkdtemp(prefix="asfsave-cli-")
    CASES[sys.argv[2]](tmp)
    if failures:
        print(f"{len(failures)} check(s) failed; files kept in {tmp}")
        sys.exit(1)
    shutil.rmtree(tmp)
    print(f"{sys.argv[2]}: all checks held")
