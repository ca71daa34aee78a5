#!/usr/bin/env python3
"""Every bundle in a real host: Debian's Ardour 7, headless (ardour7-lua, Dummy backend).

One session holds all eight plug-ins (bundle_settings.py): two linked panners and the decoder on
tracks of their own, the six others on a 4-channel bus. Every parameter is moved off its default
and each plug-in's own state is edited; the session is then loaded, saved and closed again three
times, each time in a fresh process. Every load must end within a time limit and after every one
each instance must be there with every value and every state it had: as the host sees the
parameters, and as the instance saves itself again (its whole state block as it was saved first).
Last, a load without one of the bundles must be reported, so that the check is known to see
each plug-in rather than skip one that is missing.

    ardour_session_check.py <path of each plug-in's .vst3 folder>...

Runs in a private network namespace when it can (as root), so that the panners' link on the
loopback port and the rotator's OSC port meet nothing else on the machine.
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
sys.path.insert(0, HERE)
import bundle_settings  # noqa: E402

LOADS = 3
LOAD_TIME_LIMIT = 60  # seconds; a load normally takes a few
NAMESPACE_FLAG = "--in-private-network"
SESSION = "all-bundles"
HOST_BYPASS = "Bypass"  # the parameter that the framework's VST3 wrapper adds last
MISSING_BUNDLE = "LumoDelay"  # left out of the last load, which must report it

# State properties that are not compared: the panner's "isFirstLoad" turns false once a state was
# restored. On the machine's loopback the panners' overlay, which every panner there shares, is
# left alone too: another program's panners may move it.
unchecked_properties = {"isFirstLoad"}


def fail(message):
    print("FAIL:", message, flush=True)
    sys.exit(1)


def enter_private_network():
    """Re-runs this script in a network namespace of its own, with its loopback up; false when it
    cannot."""
    if NAMESPACE_FLAG in sys.argv:
        sys.argv.remove(NAMESPACE_FLAG)
        siocgifflags, siocsifflags, iff_up = 0x8913, 0x8914, 0x1
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            request = struct.pack("16sh", b"lo", 0)
            flags = struct.unpack("16sh", fcntl.ioctl(s, siocgifflags, request))[1]
            fcntl.ioctl(s, siocsifflags, struct.pack("16sh", b"lo", flags | iff_up))
        print("in a private network namespace", flush=True)
        return True

    unshare = shutil.which("unshare")
    if unshare and subprocess.run([unshare, "-n", "true"], capture_output=True).returncode == 0:
        os.execv(unshare, [unshare, "-n", "--", sys.executable, os.path.abspath(__file__), *sys.argv[1:], NAMESPACE_FLAG])

    print("no private network namespace here: using the machine's loopback", flush=True)
    return False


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


def expected_plugins():
    """{(route, plug-in name): plug-in settings} for every instance in the session."""
    return {(route.name, plugin.name): plugin for route in bundle_settings.ROUTES for plugin in route.plugins}


def saved_chunks(session_file):
    """{(route, plug-in name): element holding the plug-in's saved state chunk}, and the parsed tree."""
    tree = ElementTree.parse(session_file)
    chunks = {}
    for route in tree.getroot().iter("Route"):
        for processor in route.iter("Processor"):
            if processor.get("type") == "vst3":
                chunk = processor.find("vst3/chunk")
                if chunk is not None:
                    chunks[(route.get("name"), processor.get("name"))] = chunk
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


def state_element(chunk_text):
    data, offset, size = component_state(chunk_text)
    block = data[offset:offset + size]
    if block[:4] != b"VC2!":
        fail("a plug-in's state block is not the framework's")
    length = struct.unpack_from("<I", block, 4)[0]
    return ElementTree.fromstring(block[8:8 + length].rstrip(b"\0"))


def with_state(chunk_text, element):
    """The host's chunk with the plug-in's state replaced (only a component state in it, as Ardour writes)."""
    data, _, _ = component_state(chunk_text)
    payload = ElementTree.tostring(element, encoding="unicode").encode("utf-8") + b"\0"
    block = b"VC2!" + struct.pack("<I", len(payload) - 1) + payload
    header = data[:40] + struct.pack("<q", 48 + len(block))
    chunk_list = b"List" + struct.pack("<i", 1) + b"Comp" + struct.pack("<qq", 48, len(block))
    return base64.b64encode(header + block + chunk_list).decode("ascii")


def whole_state(element):
    """A state block as it must come back: its type, its properties, its stored parameter values
    and anything else in it."""
    properties = {k: v for k, v in element.attrib.items() if k not in unchecked_properties}
    values = {child.get("id"): child.get("value") for child in element if child.tag == "PARAM"}
    others = sorted(ElementTree.tostring(child, encoding="unicode") for child in element if child.tag != "PARAM")
    return element.tag, properties, values, others


def state_differences(now, saved, plugin):
    """What differs between two whole states; a parameter's value may move within its resolution."""
    differences = ["%s: %r, saved %r" % (what, a, b) for what, a, b in
                   (("type", now[0], saved[0]), ("properties", now[1], saved[1]), ("other content", now[3], saved[3]))
                   if a != b]
    tolerances = {p.identifier: p.tolerance() for p in plugin.parameters}
    for identifier in sorted(set(now[2]) | set(saved[2])):
        a, b = now[2].get(identifier), saved[2].get(identifier)
        if a is None or b is None or abs(float(a) - float(b)) > tolerances.get(identifier, 0.0):
            differences.append("%s: %s, saved %s" % (identifier, a, b))
    return differences


def check_listing(output):
    """The new session's tempo and, for every plug-in, that the host lists exactly the parameters of
    the settings, in their order, and that each is given a value away from its default."""
    problems = []
    tempo = re.search(r"^TEMPO (\S+)", output, re.M)
    if tempo is None or float(tempo.group(1)) != bundle_settings.SESSION_TEMPO:
        problems.append("the new session's tempo is %s; the delay's synchronised times are set for %g" %
                        (tempo and tempo.group(1), bundle_settings.SESSION_TEMPO))

    listed = {}
    for route, position, default, label in re.findall(r"^PARAMETER (\S+) (\d+) \d+ (\S+) (.*)$", output, re.M):
        listed.setdefault((route, int(position)), []).append((label.strip(), float(default)))
    for route in bundle_settings.ROUTES:
        for position, plugin in enumerate(route.plugins, 1):
            parameters = listed.get((route.name, position), [])
            names = [label for label, _ in parameters]
            wanted = [p.name for p in plugin.parameters] + [HOST_BYPASS]
            if names != wanted:
                problems.append("%s on %s: the host lists %s, the settings %s" % (plugin.name, route.name, names, wanted))
                continue
            for p, (_, default) in zip(plugin.parameters, parameters):
                if abs(p.plain(default) - p.value) <= p.tolerance():
                    problems.append("%s on %s: %s is given its default %g" % (plugin.name, route.name, p.name, p.value))
    return problems


def give_each_plugin_its_state(session_file):
    """Edits each plug-in's own properties in the new session; returns every whole state as edited."""
    chunks, tree = saved_chunks(session_file)
    expected = expected_plugins()
    if sorted(chunks) != sorted(expected):
        fail("the new session holds plug-ins %s, expected %s" % (sorted(chunks), sorted(expected)))
    edited = {}
    for key, chunk in chunks.items():
        element = state_element(chunk.text)
        for name, value in expected[key].properties.items():
            if name in unchecked_properties:
                continue
            if name not in element.attrib:
                fail("%s on %s saves no property %s" % (key[1], key[0], name))
            element.set(name, value)
        chunk.text = with_state(chunk.text, element)
        edited[key] = whole_state(element)
    tree.write(session_file, encoding="UTF-8", xml_declaration=True)
    return edited


def check_saved_states(session_file, edited, load):
    chunks, _ = saved_chunks(session_file)
    problems = []
    for key, plugin in expected_plugins().items():
        where = "load %d: %s on %s" % (load, key[1], key[0])
        if key not in chunks:
            problems.append("%s: not saved" % where)
            continue
        element = state_element(chunks[key].text)
        stored = {child.get("id"): child.get("value") for child in element.iter("PARAM")}
        for p in plugin.parameters:
            value = stored.get(p.identifier)
            if value is None or abs(float(value) - p.value) > p.tolerance():
                problems.append("%s: saved %s = %s, expected %g" % (where, p.identifier, value, p.value))
        for name, value in plugin.properties.items():
            if name not in unchecked_properties and element.get(name) != value:
                problems.append("%s: saved %s = %r, expected %r" % (where, name, element.get(name), value))
        differences = state_differences(whole_state(element), edited[key], plugin)
        if differences:
            problems.append("%s: the state block is not the one saved: %s" % (where, "; ".join(differences)))
    for key in sorted(set(chunks) - set(expected_plugins())):
        problems.append("load %d: an unexpected %s on %s" % (load, key[1], key[0]))
    return problems


def check_host_parameters(output, load):
    """Every plug-in loaded, in its place, with every parameter's value as the host sees it."""
    loaded = {(route, int(position)): name for route, position, name in re.findall(r"^PLUGIN (\S+) (\d+) (\S+)", output, re.M)}
    values = {}
    for route, position, index, value in re.findall(r"^VALUE (\S+) (\d+) (\d+) (\S+)", output, re.M):
        values.setdefault((route, int(position)), []).append(float(value))

    problems = []
    wanted = {}
    for route in bundle_settings.ROUTES:
        for position, plugin in enumerate(route.plugins, 1):
            wanted[(route.name, position)] = plugin.name
            where = "load %d: %s on %s" % (load, plugin.name, route.name)
            if loaded.get((route.name, position)) != plugin.name:
                problems.append("%s: missing from the session (the host has %s there)" % (where, loaded.get((route.name, position))))
                continue
            seen = values.get((route.name, position), [])
            if len(seen) != len(plugin.parameters) + 1:
                problems.append("%s: the host sees %d parameters, expected %d" % (where, len(seen), len(plugin.parameters) + 1))
                continue
            for p, normalised in zip(plugin.parameters, seen):
                if abs(p.plain(normalised) - p.value) > p.tolerance():
                    problems.append("%s: the host sees %s = %g, expected %g" % (where, p.name, p.plain(normalised), p.value))
    for key in sorted(set(loaded) - set(wanted)):
        problems.append("load %d: an unexpected %s on %s" % (load, loaded[key], key[0]))
    return problems


def load_and_check(lua, session, session_file, env, edited, load):
    """One load in a fresh process: (whether it ended well, problems, seconds)."""
    code, output, seconds = run([lua, os.path.join(HERE, "load_session.lua"), session, SESSION], env, LOAD_TIME_LIMIT)
    if code is None:
        return False, ["load %d did not end within %d s:\n%s" % (load, LOAD_TIME_LIMIT, output[-2000:])], seconds
    if "LOADED" not in output:
        return False, ["load %d failed (exit code %s):\n%s" % (load, code, output[-2000:])], seconds
    return True, check_host_parameters(output, load) + check_saved_states(session_file, edited, load), seconds


def main():
    if not enter_private_network():
        unchecked_properties.update(bundle_settings.OVERLAY)
    bundles = [os.path.abspath(path) for path in sys.argv[1:]]
    names = sorted(os.path.basename(path)[:-len(".vst3")] for path in bundles if path.endswith(".vst3"))
    if names != bundle_settings.BUNDLES:
        covered = bundle_settings.BUNDLES
        fail("the bundles given are not those bundle_settings.py covers (missing: %s; not covered: %s)\n"
             "bundles given: %s\nbundle_settings.py covers: %s\n"
             "usage: ardour_session_check.py <the .vst3 folder of each bundle that bundle_settings.py covers>"
             % (", ".join(sorted(set(covered) - set(names))) or "none",
                ", ".join(sorted(set(names) - set(covered))) or "none",
                ", ".join(names) or "none", ", ".join(covered)))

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
        # DISPLAY is kept: the instances then use the test run's X server,
        # which outlives them. Without one, JUCE falls back to display :0,
        # which another test's private, short-lived server may be holding.

        scan_env = dict(env, LD_LIBRARY_PATH="/usr/lib/ardour7")
        for bundle in bundles:
            # Copied with its times kept: the scan cache must be newer than the bundle's library.
            installed = os.path.join(env["VST3_PATH"], os.path.basename(bundle))
            shutil.copytree(bundle, installed, copy_function=shutil.copy2)
            name = os.path.basename(bundle)[:-len(".vst3")]
            code, output, _ = run([scanner, "-f", "-v", installed], scan_env, 120)
            if "Found Plugin: %s\n" % name not in output:  # the scanner exits with 0 even when it fails
                fail("the scanner did not find %s:\n%s" % (name, output[-3000:]))

        plan = os.path.join(work, "plan.lua")
        with open(plan, "w") as f:
            f.write(bundle_settings.lua_plan())
        session = os.path.join(work, "sessions", SESSION)
        session_file = os.path.join(session, SESSION + ".ardour")
        code, output, seconds = run([lua, os.path.join(HERE, "create_session.lua"), session, SESSION, plan], env, 180)
        if code is None or "CREATED" not in output or not os.path.exists(session_file):
            fail("the session could not be made (%s after %.1f s):\n%s" % (code, seconds, output[-3000:]))
        problems = check_listing(output)
        if problems:
            fail("\n".join(problems))

        edited = give_each_plugin_its_state(session_file)

        times = ["made in %.1f" % seconds]
        for load in range(1, LOADS + 1):
            ended, found, seconds = load_and_check(lua, session, session_file, env, edited, load)
            times.append("load %d %.1f" % (load, seconds))
            problems += found
            if not ended:
                break
        print("session %s s" % ", ".join(times), flush=True)
        if problems:
            fail("\n".join(problems))

        # Without one bundle the host loads the session all the same: the check must say so.
        shutil.move(os.path.join(env["VST3_PATH"], MISSING_BUNDLE + ".vst3"), os.path.join(work, MISSING_BUNDLE + ".vst3"))
        ended, found, _ = load_and_check(lua, session, session_file, env, edited, LOADS + 1)
        reported = [p for p in found if p.startswith("load %d: %s on " % (LOADS + 1, MISSING_BUNDLE)) and ": missing " in p]
        if not ended or not reported:
            fail("a load without %s was not reported as missing it:\n%s" % (MISSING_BUNDLE, "\n".join(found) or "no problem found"))
        print("without %s: %s" % (MISSING_BUNDLE, "; ".join(found)), flush=True)

    instances = len(expected_plugins())
    print("%d of %d loads kept every value and state of %d instances of %d bundles; a missing bundle is reported" %
          (LOADS, LOADS, instances, len(bundle_settings.BUNDLES)))


if __name__ == "__main__":
    main()
