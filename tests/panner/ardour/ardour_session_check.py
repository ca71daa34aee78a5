#!/usr/bin/env python3
"""LumoPanner in a real host: Debian's Ardour 7, headless (ardour7-lua, Dummy backend).

A session with two panners at different angles on two tracks, each with a
state of its own (a custom marker colour and a view mode), is saved,
closed and loaded again ten times. Every load must end within a time limit,
and after every load each instance must still have its angles and its state,
as the host sees the parameters and as the instance saves itself again.

    ardour_session_check.py <path of LumoPanner.vst3>

Runs in a private network namespace when it can (as root), so that the
instances' link on the loopback port meets nothing else on the machine.
"""
import base64
import fcntl
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ElementTree

HERE = os.path.dirname(os.path.abspath(__file__))
LOADS = 10
LOAD_TIME_LIMIT = 90  # seconds; a load normally takes a few
NAMESPACE_FLAG = "--in-private-network"

# Per track: azimuth, elevation, and the instance's own state that is not a
# parameter (the overlay's geometry is shared by all instances, so not here).
EXPECTED = {
    "A": {"azimuth": 45.0, "elevation": 30.0, "colour": "ff12ab34", "topDownView": "1"},
    "B": {"azimuth": -120.0, "elevation": -15.0, "colour": "ff56cd78", "topDownView": "0"},
}


def fail(message):
    print("FAIL:", message, flush=True)
    sys.exit(1)


def enter_private_network():
    """Re-runs this script in a network namespace of its own, with its loopback up."""
    if NAMESPACE_FLAG in sys.argv:
        sys.argv.remove(NAMESPACE_FLAG)
        siocgifflags, siocsifflags, iff_up = 0x8913, 0x8914, 0x1
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            request = struct.pack("16sh", b"lo", 0)
            flags = struct.unpack("16sh", fcntl.ioctl(s, siocgifflags, request))[1]
            fcntl.ioctl(s, siocsifflags, struct.pack("16sh", b"lo", flags | iff_up))
        print("in a private network namespace", flush=True)
        return

    unshare = shutil.which("unshare")
    if unshare and subprocess.run([unshare, "-n", "true"], capture_output=True).returncode == 0:
        os.execv(unshare, [unshare, "-n", "--", sys.executable, os.path.abspath(__file__), *sys.argv[1:], NAMESPACE_FLAG])

    print("no private network namespace here: using the machine's loopback", flush=True)


def run(command, env, timeout):
    """Runs a command in a process group of its own; (exit code, output, seconds), code None on a time-out."""
    start = time.monotonic()
    process = subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               text=True, errors="replace", start_new_session=True)
    try:
        output, _ = process.communicate(timeout=timeout)
        return process.returncode, output, time.monotonic() - start
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        output, _ = process.communicate()
        return None, output, time.monotonic() - start


def panner_chunks(session_file):
    """{track name: element holding the panner's saved state chunk}, and the parsed tree."""
    tree = ElementTree.parse(session_file)
    chunks = {}
    for route in tree.getroot().iter("Route"):
        for processor in route.iter("Processor"):
            if processor.get("type") == "vst3" and processor.get("name") == "LumoPanner":
                chunk = processor.find("vst3/chunk")
                if chunk is not None:
                    chunks[route.get("name")] = chunk
    return chunks, tree


def component_state(chunk_text):
    """The plug-in's own state block inside the host's preset chunk, and the chunk split around it."""
    data = base64.b64decode(chunk_text)
    if data[:4] != b"VST3":
        fail("the host's chunk is not a VST3 preset")
    list_offset = struct.unpack_from("<q", data, 40)[0]
    if data[list_offset:list_offset + 4] != b"List":
        fail("the host's chunk has no chunk list")
    entries = struct.unpack_from("<i", data, list_offset + 4)[0]
    for i in range(entries):
        at = list_offset + 8 + 20 * i
        kind = data[at:at + 4]
        offset, size = struct.unpack_from("<qq", data, at + 4)
        if kind == b"Comp":
            return data, offset, size
    fail("the host's chunk holds no component state")


def state_xml(chunk_text):
    data, offset, size = component_state(chunk_text)
    block = data[offset:offset + size]
    if block[:4] != b"VC2!":
        fail("the panner's state block is not the framework's")
    length = struct.unpack_from("<I", block, 4)[0]
    return block[8:8 + length].rstrip(b"\0").decode("utf-8")


def with_state_xml(chunk_text, text):
    """The host's chunk with the panner's state replaced (only a component state in it, as Ardour writes)."""
    data, offset, size = component_state(chunk_text)
    payload = text.encode("utf-8") + b"\0"
    block = b"VC2!" + struct.pack("<I", len(payload) - 1) + payload
    header = data[:40] + struct.pack("<q", 48 + len(block))
    chunk_list = b"List" + struct.pack("<i", 1) + b"Comp" + struct.pack("<qq", 48, len(block))
    return base64.b64encode(header + block + chunk_list).decode("ascii")


def attribute(text, name):
    found = re.search(r'\b%s="([^"]*)"' % name, text)
    return found.group(1) if found else None


def parameter(text, name):
    found = re.search(r'<PARAM id="%s" value="([^"]*)"' % name, text)
    return float(found.group(1)) if found else None


def give_each_panner_a_state(session_file):
    chunks, tree = panner_chunks(session_file)
    if sorted(chunks) != sorted(EXPECTED):
        fail("the new session holds panners on %s" % sorted(chunks))
    for track, chunk in chunks.items():
        expected = EXPECTED[track]
        text = state_xml(chunk.text)
        text = re.sub(r'hasCustomColour="[^"]*"', 'hasCustomColour="1"', text)
        text = re.sub(r'customOverlayColour="[^"]*"', 'customOverlayColour="%s"' % expected["colour"], text)
        text = re.sub(r'topDownView="[^"]*"', 'topDownView="%s"' % expected["topDownView"], text)
        chunk.text = with_state_xml(chunk.text, text)
    tree.write(session_file, encoding="UTF-8", xml_declaration=True)


def check_saved_state(session_file, load):
    chunks, _ = panner_chunks(session_file)
    problems = []
    for track, expected in EXPECTED.items():
        if track not in chunks:
            problems.append("load %d: no panner saved on track %s" % (load, track))
            continue
        text = state_xml(chunks[track].text)
        found = {
            "azimuth": parameter(text, "azimuth"), "elevation": parameter(text, "elevation"),
            "colour": attribute(text, "customOverlayColour") if attribute(text, "hasCustomColour") == "1" else None,
            "topDownView": attribute(text, "topDownView"),
        }
        if found != expected:
            problems.append("load %d: track %s saved %s, expected %s" % (load, track, found, expected))
    return problems


def check_host_parameters(output, load):
    problems = []
    seen = set()
    for track, azimuth, elevation in re.findall(r"^PARAMS (\S+) (\S+) (\S+)", output, re.M):
        seen.add(track)
        expected = EXPECTED.get(track)
        if expected is None:
            continue
        angles = (float(azimuth) * 360.0 - 180.0, float(elevation) * 180.0 - 90.0)
        if abs(angles[0] - expected["azimuth"]) > 0.01 or abs(angles[1] - expected["elevation"]) > 0.01:
            problems.append("load %d: the host sees track %s at %s, expected %s" %
                            (load, track, angles, (expected["azimuth"], expected["elevation"])))
    if seen != set(EXPECTED):
        problems.append("load %d: the host reported panners on %s" % (load, sorted(seen)))
    return problems


def main():
    if len(sys.argv) < 2:
        fail("usage: ardour_session_check.py <path of LumoPanner.vst3>")

    enter_private_network()
    bundle = os.path.abspath(sys.argv[1])
    lua = shutil.which("ardour7-lua")
    scanner = "/usr/lib/ardour7/ardour-vst3-scanner"
    if lua is None or not os.path.exists(scanner):
        fail("Ardour 7 is not installed (package ardour, in scripts/setup.sh)")

    with tempfile.TemporaryDirectory(prefix="lumo-ardour-") as work:
        env = dict(os.environ)
        for variable, folder in (("HOME", "home"), ("XDG_CONFIG_HOME", "config"), ("XDG_CACHE_HOME", "cache"),
                                 ("VST3_PATH", "vst3")):
            env[variable] = os.path.join(work, folder)
            os.makedirs(env[variable])
        env.pop("DISPLAY", None)

        # Copied with its times kept: the scan cache must be newer than the bundle's library.
        installed = os.path.join(env["VST3_PATH"], "LumoPanner.vst3")
        shutil.copytree(bundle, installed, copy_function=shutil.copy2)

        scan_env = dict(env, LD_LIBRARY_PATH="/usr/lib/ardour7")
        code, output, _ = run([scanner, "-f", "-v", installed], scan_env, 120)
        if "Found Plugin: LumoPanner" not in output:  # the scanner exits with 0 even when it fails
            fail("the scanner did not find the panner:\n" + output[-3000:])

        sessions = os.path.join(work, "sessions")
        session = os.path.join(sessions, "two-panners")
        session_file = os.path.join(session, "two-panners.ardour")
        code, output, seconds = run([lua, os.path.join(HERE, "create_session.lua"), session, "two-panners"], env, 180)
        if code is None or "CREATED" not in output or not os.path.exists(session_file):
            fail("the session could not be made (%s after %.1f s):\n%s" % (code, seconds, output[-3000:]))

        give_each_panner_a_state(session_file)

        problems = []
        times = []
        for load in range(1, LOADS + 1):
            code, output, seconds = run([lua, os.path.join(HERE, "load_session.lua"), session, "two-panners"],
                                        env, LOAD_TIME_LIMIT)
            times.append(seconds)
            if code is None:
                problems.append("load %d did not end within %d s:\n%s" % (load, LOAD_TIME_LIMIT, output[-2000:]))
                break
            if "LOADED" not in output:
                problems.append("load %d failed (exit code %s):\n%s" % (load, code, output[-2000:]))
                break
            problems += check_host_parameters(output, load)
            problems += check_saved_state(session_file, load)

        print("loads: %s s" % ", ".join("%.1f" % t for t in times), flush=True)
        if problems:
            fail("\n".join(problems))

    print("%d of %d loads kept both panners' angles and state" % (LOADS, LOADS))


if __name__ == "__main__":
    main()
