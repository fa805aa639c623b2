#!/usr/bin/env python3
"""Gaps and latency of real-time playback under load, modplay beside the peer
players, all through one private PulseAudio server (null sink, 48000 Hz).

A module that sounds one steady tone for 23 s (a looped sine held on four
channels) plays for SECONDS while N busy loops run; the sink's monitor is
recorded with parec.  A gap is a run of 2 ms or more of digital silence
inside the tone.  The latency is the stream's as the server reports it
(buffer + sink latency of the sink input, sampled while it plays); for
modplay the card's lead over the device (SBSIM_STATS) and one and a half
blocks are added: the way from sb_mix_sample to the sink.

  bench/realtime --gaps [BUILD] [ROUNDS] [SECONDS] [LOADS] [PLAYERS]
  defaults: build-bench 1 10 "0 cores 2cores" "modplay xmp openmpt123"
  modplay's environment may be extended with MODPLAY_ENV="SBSIM_LATENCY=20".
"""
import array
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

RATE = 48000
SINK = "sbsim_null"
GAP_FRAMES = RATE * 2 // 1000


def steady_tone_module(path):
    """One sine sample, looped, started on all four channels in row 0 of the
    one pattern; the song plays that pattern three times (23 s)."""
    import math
    cycle = bytes((int(round(100 * math.sin(2 * math.pi * i / 32))) & 0xFF) for i in range(32))
    header = b"steady tone".ljust(20, b"\0")
    words = len(cycle) // 2
    header += b"sine".ljust(22, b"\0") + struct.pack(">HBBHH", words, 0, 64, 0, words)
    for _ in range(30):
        header += b"\0" * 22 + struct.pack(">HBBHH", 0, 0, 0, 0, 1)
    header += bytes([3, 127]) + bytes([0, 0, 0] + [0] * 125) + b"M.K."
    note = struct.pack(">BBBB", 0x01, 0xAC, 0x10, 0x00)  # sample 1, period 428 (C-2)
    pattern = note * 4 + b"\0" * (4 * 4 * 63)
    with open(path, "wb") as f:
        f.write(header + pattern + cycle)


def gaps_in(raw_path):
    """(gaps, silent ms, tone seconds) of a recording of s16 stereo frames."""
    samples = array.array("h")
    with open(raw_path, "rb") as f:
        samples.frombytes(f.read())
    frames = len(samples) // 2
    silent = [samples[2 * i] == 0 and samples[2 * i + 1] == 0 for i in range(frames)]
    first = next((i for i in range(frames) if not silent[i]), frames)
    last = next((i for i in range(frames - 1, -1, -1) if not silent[i]), -1)
    gaps = silent_frames = run = 0
    where = []
    for i in range(first, last + 1):
        if silent[i]:
            run += 1
            continue
        if run >= GAP_FRAMES:
            gaps += 1
            silent_frames += run
            where.append("%.3f s: %.1f ms" % ((i - run - first) / RATE, 1000.0 * run / RATE))
        run = 0
    if where and os.environ.get("GAPS_VERBOSE"):
        print("  gaps at " + ", ".join(where[:20]), file=sys.stderr)
    return gaps, 1000.0 * silent_frames / RATE, max(0, last - first) / RATE


class Server:
    def __init__(self, directory):
        self.dir = directory
        self.env = dict(os.environ, XDG_RUNTIME_DIR=directory, HOME=directory,
                        PULSE_SERVER="unix:" + directory + "/pulse/native")
        self.env.pop("PULSE_LATENCY_MSEC", None)
        log = open(os.path.join(directory, "server.log"), "w")
        self.proc = subprocess.Popen(
            ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
             "--log-target=stderr", "-L", "module-null-sink sink_name=%s rate=%d channels=2" % (SINK, RATE),
             "-L", "module-native-protocol-unix auth-anonymous=1"],
            env=self.env, stdout=log, stderr=log)
        for _ in range(100):
            if os.path.exists(directory + "/pulse/native"):
                return
            time.sleep(0.05)
        raise SystemExit("pulseaudio made no socket: see " + directory + "/server.log")

    def stream_latency_ms(self):
        """Buffer + sink latency of the one playing stream, or None."""
        out = subprocess.run(["pactl", "list", "sink-inputs"], env=self.env, capture_output=True, text=True).stdout
        buffer = re.search(r"Buffer Latency: ([0-9.]+) usec", out)
        sink = re.search(r"Sink Latency: ([0-9.]+) usec", out)
        if not buffer or not sink:
            return None
        return (float(buffer.group(1)) + float(sink.group(1))) / 1000.0

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


def player_command(name, build, module, seconds):
    if name == "modplay":
        env = {"SBSIM_AUDIO": "sdl", "SDL_AUDIODRIVER": "pulseaudio", "SBSIM_STATS": "1"}
        for word in os.environ.get("MODPLAY_ENV", "").split():
            key, _, value = word.partition("=")
            env[key] = value
        return [os.path.join(build, "tools", "modplay"), "--loop", "inf", "--time", "%g" % seconds, module], env
    if name == "xmp":
        return ["xmp", "-d", "pulseaudio", "-t", "%g" % seconds, module], {}
    if name == "openmpt123":
        return ["openmpt123", "--batch", "--driver", "pulseaudio", "--end-time", "%g" % seconds, module], {}
    raise SystemExit("unknown player " + name)


def card_lead_ms(stats):
    """Mean lead of the card over the device, and its block, from SBSIM_STATS."""
    lead = re.search(r"what the device played.*\(([-0-9.]+), ([-0-9.]+), ([-0-9.]+) ms at ([0-9]+) Hz\)", stats)
    if not lead:
        return None
    return float(lead.group(2)) + 1.5 * 24000.0 / float(lead.group(4))


def play_once(server, name, build, module, seconds, busy, tmp):
    loops = [subprocess.Popen(["sh", "-c", "while :; do :; done"]) for _ in range(busy)]
    raw = os.path.join(tmp, "monitor.raw")
    try:
        recorder = subprocess.Popen(["parec", "-d", SINK + ".monitor", "--format=s16le", "--rate=%d" % RATE,
                                     "--channels=2", "--raw", raw], env=server.env)
        time.sleep(0.5)
        command, extra = player_command(name, build, module, seconds)
        env = dict(server.env, **extra)
        with open(os.path.join(tmp, "player.err"), "w") as err:
            player = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                      stderr=err)
            latencies = []
            deadline = time.monotonic() + seconds + 20
            next_look = time.monotonic() + 1.5
            while player.poll() is None:
                if time.monotonic() > deadline:
                    player.kill()
                if time.monotonic() >= next_look and time.monotonic() < deadline - 21:
                    value = server.stream_latency_ms()
                    if value is not None:
                        latencies.append(value)
                    next_look += 1.0
                time.sleep(0.05)
        time.sleep(0.5)
        recorder.send_signal(signal.SIGINT)
        recorder.wait()
    finally:
        for p in loops:
            p.kill()
        for p in loops:
            p.wait()
    gaps, silent_ms, tone = gaps_in(raw)
    os.remove(raw)
    stats = open(os.path.join(tmp, "player.err")).read()
    if gaps and os.environ.get("GAPS_VERBOSE"):
        print("  " + stats.replace("\n", "\n  "), file=sys.stderr)
    latencies.sort()
    latency = latencies[len(latencies) // 2] if latencies else None
    if latency is not None and name == "modplay":
        lead = card_lead_ms(stats)
        latency = latency + lead if lead is not None else None
    return gaps, silent_ms, tone, latency, stats


def main():
    args = sys.argv[1:]
    build = args[0] if len(args) > 0 else "build-bench"
    rounds = int(args[1]) if len(args) > 1 else 1
    seconds = float(args[2]) if len(args) > 2 else 10
    cores = os.cpu_count() or 1
    load_words = (args[3] if len(args) > 3 else "0 cores 2cores").split()
    loads = [{"0": 0, "cores": cores, "2cores": 2 * cores}.get(w) if not w.isdigit() else int(w) for w in load_words]
    players = (args[4] if len(args) > 4 else "modplay xmp openmpt123").split()
    for tool in ["pulseaudio", "parec", "pactl"] + [p for p in players if p != "modplay"]:
        if not shutil.which(tool):
            raise SystemExit("needs %s (Debian: pulseaudio, pulseaudio-utils, xmp, openmpt123)" % tool)
    tmp = tempfile.mkdtemp(prefix="sbsim_gaps_")
    module = os.path.join(tmp, "steady.mod")
    steady_tone_module(module)
    server = Server(tmp)
    results = {}
    try:
        for r in range(rounds):
            for busy in loads:
                for name in players:
                    print("round %d of %d: %s beside %d busy loops ..." % (r + 1, rounds, name, busy),
                          file=sys.stderr)
                    got = play_once(server, name, build, module, seconds, busy, tmp)
                    if got[2] < seconds * 0.8:
                        print("  only %.1f s of tone recorded; the player said:\n%s" % (got[2], got[4]),
                              file=sys.stderr)
                    results.setdefault((busy, name), []).append(got)
    finally:
        server.stop()
        shutil.rmtree(tmp, ignore_errors=True)
    extra = os.environ.get("MODPLAY_ENV", "")
    print("%g s of a steady tone through a private PulseAudio server (null sink, %d Hz), %d round(s)%s"
          % (seconds, RATE, rounds, "; modplay with " + extra if extra else ""))
    print("gaps: runs of 2 ms or more of digital silence (silent ms in brackets); latency: median, ms")
    print("| busy loops | " + " | ".join("%s gaps | %s latency" % (p, p) for p in players) + " |")
    print("|---" * (1 + 2 * len(players)) + "|")
    for busy in loads:
        cells = []
        for name in players:
            runs = results[(busy, name)]
            cells.append(", ".join("%d (%.0f)" % (g, s) for g, s, _, _, _ in runs))
            lat = [l for _, _, _, l, _ in runs if l is not None]
            cells.append(", ".join("%.0f" % l for l in lat) if lat else "-")
        print("| %d | %s |" % (busy, " | ".join(cells)))


if __name__ == "__main__":
    main()
