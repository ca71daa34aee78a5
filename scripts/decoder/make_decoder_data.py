#!/usr/bin/env python3
"""Generates the decoder's embedded data into decoder/data/.

- hrtf/sh_hrtf_1_<rate>.wav: the built-in first-order spherical-harmonic HRTF
  set (four channels W, Y, Z, X, left ear, 24-bit PCM) at 44100, 48000, 88200,
  96000 and 192000 Hz. The 48 kHz filters are taken unchanged from the npm
  package omnitone@1.3.0 (fetched with `npm pack`); the other rates are made
  from them with a Kaiser-windowed sinc resampler.
- uhj/uhj_delay_<rate>.wav and uhj/uhj_phase_<rate>.wav: the UHJ FIR kernels
  (a 128-sample delay and a 257-tap phase shifter leading by 90 degrees),
  mono 32-bit float with "fact" and "PEAK" chunks, one pair per supported rate.

Needs python3 and npm. Run from anywhere:

    python3 scripts/decoder/make_decoder_data.py

Re-running it reproduces the committed files byte for byte.
"""

import base64
import math
import os
import re
import shutil
import struct
import subprocess
import sys
import tarfile
import tempfile
import wave

PACKAGE = "omnitone@1.3.0"
SOURCE_RATE = 48000
RATES = (44100, 48000, 88200, 96000, 192000)

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DATA = os.path.join(ROOT, "decoder", "data")


# ---------------------------------------------------------------------------
# Built-in HRTF set

def fetch_package(workdir):
    """Runs `npm pack` and returns the text of build/omnitone.js and the licence."""
    subprocess.run(["npm", "pack", PACKAGE, "--silent"], cwd=workdir, check=True,
                   stdout=subprocess.DEVNULL)
    tarballs = [f for f in os.listdir(workdir) if f.endswith(".tgz")]
    if len(tarballs) != 1:
        sys.exit("expected one tarball from npm pack, found %r" % tarballs)
    with tarfile.open(os.path.join(workdir, tarballs[0])) as tar:
        script = tar.extractfile("package/build/omnitone.js").read().decode("utf-8")
        licence = tar.extractfile("package/LICENSE").read().decode("utf-8")
    return script, licence


def read_wav_16bit_stereo(data):
    """Parses a 16-bit PCM stereo WAV held in memory; returns (rate, [left, right])."""
    if data[0:4] != b"RIFF" or data[8:12] != b"WAVE":
        sys.exit("not a WAV file")
    pos, rate, channels = 12, None, None
    while pos + 8 <= len(data):
        cid = data[pos:pos + 4]
        size = struct.unpack("<I", data[pos + 4:pos + 8])[0]
        body = data[pos + 8:pos + 8 + size]
        if cid == b"fmt ":
            tag, nch, rate, _, _, bits = struct.unpack("<HHIIHH", body[:16])
            if tag != 1 or nch != 2 or bits != 16:
                sys.exit("unexpected WAV format %r" % ((tag, nch, bits),))
        elif cid == b"data":
            samples = struct.unpack("<%dh" % (size // 2), body)
            channels = [[s / 32768.0 for s in samples[c::2]] for c in range(2)]
        pos += 8 + size + (size & 1)
    if rate is None or channels is None:
        sys.exit("WAV without fmt or data chunk")
    return rate, channels


def first_order_filters(script):
    """The four first-order filters (W, Y, Z, X) at 48 kHz from the package's script."""
    match = re.search(r"const OmnitoneFOAHrirBase64 = \[(.*?)\];", script, re.S)
    if not match:
        sys.exit("first-order filter list not found in the package")
    files = re.findall(r'"([A-Za-z0-9+/=]+)"', match.group(1))
    if len(files) != 2:
        sys.exit("expected two first-order filter files, found %d" % len(files))
    # File 0 holds W and Y, file 1 holds Z and X (ACN order, SN3D).
    rate_wy, (w, y) = read_wav_16bit_stereo(base64.b64decode(files[0]))
    rate_zx, (z, x) = read_wav_16bit_stereo(base64.b64decode(files[1]))
    if rate_wy != SOURCE_RATE or rate_zx != SOURCE_RATE:
        sys.exit("unexpected filter rate")
    return [w, y, z, x]


def bessel_i0(x):
    total, term, k = 1.0, 1.0, 1
    while term > 1e-17 * total:
        term *= (x / (2.0 * k)) ** 2
        total += term
        k += 1
    return total


def resample(signal, source_rate, target_rate, zero_crossings=64, beta=10.0, passband=0.98):
    """Band-limited resampling of an impulse response.

    A Kaiser-windowed sinc low-pass at `passband` of the lower Nyquist frequency.
    The output keeps the whole response (ceil(length * ratio) samples) and is
    scaled by source_rate / target_rate, so that the filter's frequency
    response, not its sample values, stays the same at the new rate.
    """
    if source_rate == target_rate:
        return list(signal)
    ratio = target_rate / source_rate
    cutoff = passband * min(1.0, ratio)           # relative to the source Nyquist frequency
    half_width = zero_crossings / cutoff          # in source samples
    norm = bessel_i0(beta)
    length = int(math.ceil(len(signal) * ratio))
    out = []
    for n in range(length):
        t = n / ratio
        first = max(0, int(math.ceil(t - half_width)))
        last = min(len(signal) - 1, int(math.floor(t + half_width)))
        acc = 0.0
        for k in range(first, last + 1):
            d = t - k
            u = d / half_width
            window = bessel_i0(beta * math.sqrt(max(0.0, 1.0 - u * u))) / norm
            arg = math.pi * cutoff * d
            sinc = 1.0 if arg == 0.0 else math.sin(arg) / arg
            acc += signal[k] * cutoff * sinc * window
        out.append(acc / ratio)
    return out


def write_pcm24(path, rate, channels):
    frames = len(channels[0])
    full_scale = 1 << 23
    data = bytearray()
    for i in range(frames):
        for ch in channels:
            v = int(round(ch[i] * full_scale))
            v = max(-full_scale, min(full_scale - 1, v))
            data += struct.pack("<i", v)[:3]
    with wave.open(path, "wb") as out:
        out.setnchannels(len(channels))
        out.setsampwidth(3)
        out.setframerate(rate)
        out.writeframes(bytes(data))


def make_hrtf_set(script, licence):
    folder = os.path.join(DATA, "hrtf")
    os.makedirs(folder, exist_ok=True)
    filters = first_order_filters(script)
    for rate in RATES:
        channels = [resample(f, SOURCE_RATE, rate) for f in filters]
        peak = max(abs(v) for ch in channels for v in ch)
        if peak >= 1.0:
            sys.exit("filters at %d Hz would clip (peak %f)" % (rate, peak))
        write_pcm24(os.path.join(folder, "sh_hrtf_1_%d.wav" % rate), rate, channels)
    with open(os.path.join(folder, "LICENSE-omnitone"), "w", encoding="utf-8") as f:
        f.write(licence)


# ---------------------------------------------------------------------------
# UHJ kernels

KERNEL_LENGTH = 257
CENTRE = 128


def phase_shift_kernel():
    """A linear-phase 90-degree phase shifter that leads (j = +90 degrees, as
    the UHJ matrix and the IIR network have it), 257 taps.

    The negated ideal response of an odd-length (257-point) discrete Hilbert
    transform (which lags), -h[k] with h[k] = (2/N) * sum_{m=1}^{128}
    sin(2 pi m k / N), centred on sample 128, with a raised-cosine taper over
    the outer 32 taps on each side (a Tukey window with alpha 0.25) so that it
    falls to zero at both ends.
    """
    n = KERNEL_LENGTH
    half = (n - 1) // 2
    taper = 32
    kernel = [0.0] * n
    for k in range(1, half + 1):
        theta = 2.0 * math.pi * k / n
        value = (2.0 / n) * math.sin(half * theta / 2.0) * math.sin((half + 1) * theta / 2.0) / math.sin(theta / 2.0)
        edge = k - (half - taper)
        window = 1.0 if edge <= 0 else 0.5 * (1.0 + math.cos(math.pi * edge / taper))
        kernel[CENTRE + k] = -value * window
        kernel[CENTRE - k] = value * window
    return kernel


def delay_kernel():
    kernel = [0.0] * KERNEL_LENGTH
    kernel[CENTRE] = 1.0
    return kernel


def write_float_with_peak(path, rate, samples):
    """Mono 32-bit float WAV: fmt (format tag 3), fact, PEAK and data chunks."""
    as_float = [struct.unpack("<f", struct.pack("<f", s))[0] for s in samples]
    peak_position = max(range(len(as_float)), key=lambda i: (abs(as_float[i]), -i))
    chunks = b""
    chunks += b"fmt " + struct.pack("<IHHIIHH", 16, 3, 1, rate, rate * 4, 4, 32)
    chunks += b"fact" + struct.pack("<II", 4, len(samples))
    chunks += b"PEAK" + struct.pack("<IIIfI", 16, 1, 0, abs(as_float[peak_position]), peak_position)
    data = struct.pack("<%df" % len(samples), *samples)
    chunks += b"data" + struct.pack("<I", len(data)) + data
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + len(chunks)) + b"WAVE" + chunks)


def make_uhj_kernels():
    folder = os.path.join(DATA, "uhj")
    os.makedirs(folder, exist_ok=True)
    delay, phase = delay_kernel(), phase_shift_kernel()
    for rate in RATES:
        write_float_with_peak(os.path.join(folder, "uhj_delay_%d.wav" % rate), rate, delay)
        write_float_with_peak(os.path.join(folder, "uhj_phase_%d.wav" % rate), rate, phase)


def main():
    workdir = tempfile.mkdtemp(prefix="lumo-decoder-data-")
    try:
        script, licence = fetch_package(workdir)
    finally:
        shutil.rmtree(workdir, ignore_errors=True)
    make_hrtf_set(script, licence)
    make_uhj_kernels()
    print("decoder data written to %s" % DATA)


if __name__ == "__main__":
    main()
