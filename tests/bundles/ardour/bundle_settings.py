"""What the session check puts into every bundle: the routes of the session, each plug-in's
parameters in the order the host lists them, a value of its own for every one of them (away from
its default), and the edits to the extra properties of each plug-in's saved state.

Values are plain (as the state block stores them); the host is given them normalised.
"""


class Parameter:
    """A parameter's identifier in the state, its name as the host lists it, its plain range
    and the value the check gives it. Choices and switches are ranges of whole steps."""

    def __init__(self, identifier, name, start, end, step, value, skew=1.0):
        self.identifier, self.name = identifier, name
        self.start, self.end, self.step, self.skew = start, end, step, skew
        self.value = value

    def normalised(self, plain=None):
        plain = self.value if plain is None else plain
        return ((plain - self.start) / (self.end - self.start)) ** self.skew

    def plain(self, normalised):
        return self.start + (self.end - self.start) * max(0.0, normalised) ** (1.0 / self.skew)

    def tolerance(self):
        """Half a step, plus what a normalised value in single precision moves the plain value
        by (on a skewed range that exceeds the step)."""
        n = self.normalised()
        slope = abs(self.plain(min(1.0, n + 1e-6)) - self.plain(max(0.0, n - 1e-6))) / 2e-6
        return self.step / 2 + slope * 2e-7


def choice(identifier, name, count, index):
    return Parameter(identifier, name, 0, count - 1, 1, index)


def switch(identifier, name):
    return choice(identifier, name, 2, 1)


def panner(azimuth, elevation, width):
    return [Parameter("azimuth", "Azimuth", -180, 180, 0.5, azimuth),
            Parameter("elevation", "Elevation", -90, 90, 0.5, elevation),
            Parameter("width", "Width", 0, 180, 0.5, width)]


def dynamics(input_gain, threshold, ratio, knee, attack, release, make_up):
    return [Parameter("inputGain", "Input Gain", -60, 24, 0.1, input_gain),
            Parameter("threshold", "Threshold", -60, 0, 0.1, threshold),
            Parameter("ratio", "Ratio", 1, 20, 0.1, ratio),
            Parameter("kneeWidth", "Knee Width", 0, 10, 0.1, knee),
            Parameter("attack", "Attack", 0.5, 200, 0.5, attack),
            Parameter("release", "Release", 0.5, 200, 0.5, release),
            Parameter("makeUpGain", "Make Up Gain", -24, 24, 0.1, make_up),
            choice("levelDetect", "Level Detection", 2, 0)]  # peak; RMS is the default


def equaliser():
    parameters = [Parameter("outputGain", "Output Gain", -24, 24, 0.1, 3.7)]
    bands = [  # frequency, gain, Q, type (not 2, peak/cut, the default)
        (63.0, -9.25, 0.7, 0), (180.0, 4.5, 2.5, 1), (420.0, -3.75, 0.35, 3), (777.0, 11.0, 5.5, 4),
        (1500.0, -17.5, 1.8, 5), (3300.0, 6.25, 12.0, 6), (7100.0, -1.5, 0.9, 0), (15000.0, 8.75, 3.3, 1)]
    for k, (frequency, gain, q, kind) in enumerate(bands):
        n = k + 1
        parameters += [Parameter("EQ%d_freq" % k, "EQ %d frequency" % n, 20, 20000, 0.001, frequency, skew=0.4),
                       Parameter("EQ%d_dBgain" % k, "EQ %d gain" % n, -24, 24, 0.01, gain),
                       Parameter("EQ%d_Q" % k, "EQ %d Q" % n, 0.1, 24, 0.00001, q, skew=0.5),
                       choice("EQ%d_type" % k, "EQ%d type" % n, 7, kind),
                       switch("EQ%d_bypass" % k, "EQ%d bypass" % n)]
    return parameters


# The session's tempo, in quarter notes per minute: Ardour's default, which the check asserts.
SESSION_TEMPO = 120.0


def delay():
    parameters = [Parameter("dryGain_dB", "Dry gain", -60, 12, 0.1, -3.4),
                  Parameter("wetGain_dB", "Wet gain", -60, 12, 0.1, -1.2)]
    # Every tap is synchronised, and its time is the one that its note value gives at the
    # session's tempo, on the time's own step: a synchronised tap that writes its time back
    # writes the same value, so the check holds whether or not the tap writes it.
    taps = [  # note value (its index, its length in beats), gain, feedback, yaw, pitch, roll
        ((7, 1 / 4), -2.5, -20.5, 30, -10, 5), ((9, 1 / 2), -4.5, -30.0, -60, 20, -15),
        ((11, 3 / 4), -8.1, -35.5, 90, -30, 25), ((13, 3 / 2), -10.2, -40.1, -120, 40, -35),
        ((14, 2), -12.9, -45.0, 150, -50, 45)]
    for i, ((note, beats), gain, feedback, yaw, pitch, roll) in enumerate(taps):
        n = i + 1
        time = beats * 60000.0 / SESSION_TEMPO
        parameters += [Parameter("Delay%d_time" % i, "Delay %d time" % n, 0, 10000, 0.5, time, skew=0.4),
                       choice("Delay%d_syncFactor" % i, "Delay %d sync factor" % n, 20, note),
                       switch("Delay%d_sync" % i, "Sync %d" % n),
                       Parameter("Delay%d_dBgain" % i, "Delay %d gain" % n, -60, 6, 0.1, gain),
                       Parameter("Delay%d_dBfeedback" % i, "Delay %d feedback" % n, -60, 0, 0.1, feedback),
                       Parameter("Delay%d_yaw" % i, "Delay %d yaw" % n, -180, 180, 1, yaw),
                       Parameter("Delay%d_pitch" % i, "Delay %d pitch" % n, -180, 180, 1, pitch),
                       Parameter("Delay%d_roll" % i, "Delay %d roll" % n, -180, 180, 1, roll),
                       # A new delay has only its first tap active: the check turns that around.
                       choice("Delay%d_bypass" % i, "Delay %d bypass" % n, 2, 1 if i == 0 else 0)]
    return parameters


class Plugin:
    def __init__(self, name, parameters, properties):
        self.name, self.parameters, self.properties = name, parameters, properties


class Route:
    def __init__(self, name, inputs, outputs, bus, plugins):
        self.name, self.inputs, self.outputs, self.bus, self.plugins = name, inputs, outputs, bus, plugins


# The panners' overlay is one window shared by every panner on the machine: its place and size go
# to both, so that whichever instance restores last brings the same. It stays closed: an open
# overlay is a window, and this host has no display.
OVERLAY = {"overlayScreenPosX": "321", "overlayScreenPosY": "123", "overlayWidth": "640", "overlayHeight": "320",
           "overlayOpen": "0"}

ROUTES = [
    # Two panners, linked to each other, each with a marker colour and a view of its own.
    Route("PannerA", 2, 4, False, [
        Plugin("LumoPanner", panner(45.0, 30.0, 60.0),
               dict(OVERLAY, topDownView="1", hasCustomColour="1", customOverlayColour="ff12ab34"))]),
    Route("PannerB", 2, 4, False, [
        Plugin("LumoPanner", panner(-120.0, -15.0, 100.5),
               dict(OVERLAY, topDownView="0", hasCustomColour="1", customOverlayColour="ff56cd78"))]),
    # UHJ through the IIR network: the FIR network reports a latency, which the host would
    # meet with a restart of the plug-in in the middle of a load, and binaural is the default.
    # The HRTF set named is not on this machine: its name must come back all the same.
    Route("Monitor", 4, 2, False, [
        Plugin("LumoMonitor",
               [choice("method", "Conversion Method", 4, 1), Parameter("gain_dB", "Gain", -60, 24, 0.1, -7.5)],
               {"defaultHRTF": "0", "customHRTFPath": "/nowhere/Check Set.sofa", "currentHRTF": "Check Set"})]),
    Route("Scene", 4, 4, True, [
        # Every switch on: the tracker connection is allowed, but there is no tracker here to
        # move the angles; OSC is on, so every load opens the stored port again, which nothing
        # sends to (a private network when the check can make one).
        Plugin("LumoRotate",
               [Parameter("yaw", "Yaw", -180, 180, 0.1, 33.3), Parameter("pitch", "Pitch", -180, 180, 0.1, -12.7),
                Parameter("roll", "Roll", -180, 180, 0.1, 150.1), choice("updateRate", "Update Rate", 10, 3),
                choice("microMovements", "Micro Head Movements Max Size", 11, 4),
                switch("enableConnection", "Enable Tracker Connection"), switch("oscConnect", "OSC Connect"),
                switch("yawFlip", "Flip Yaw"), switch("pitchFlip", "Flip Pitch"), switch("rollFlip", "Flip Roll")],
               {"oscPortNumber": "9123"}),
        Plugin("LumoEqualizer", equaliser(), {}),
        Plugin("LumoCompressor", dynamics(2.5, -18.2, 4.5, 6.1, 3.5, 120.5, 4.2), {"visualiserRange": "24.0"}),
        Plugin("LumoGate", dynamics(-3.1, -42.6, 8.3, 2.2, 1.5, 80.0, -2.6), {"visualiserRange": "30.0"}),
        Plugin("LumoDeesser",
               [Parameter("virtualMicAzimuth", "Virtual Mic Azimuth", -180, 180, 0.1, 37.4),
                Parameter("virtualMicElevation", "Virtual Mic Elevation", -90, 90, 0.1, -20.6),
                Parameter("virtualMicFocus", "Virtual Mic Focus", 0, 100, 1, 64),
                Parameter("bandCentre", "Band Centre Frequency", 1000, 14000, 1, 7321),
                Parameter("bandWidth", "Band Width", 0.1, 3, 0.1, 1.7),
                Parameter("threshold", "Threshold", -90, 0, 0.1, -33.3),
                Parameter("ratio", "Ratio", 1, 20, 0.1, 6.6),
                Parameter("attackTime", "Attack Time", 5, 250, 0.1, 12.3),
                Parameter("releaseTime", "Release Time", 5, 250, 0.1, 88.8),
                switch("monitorBand", "Monitor")],
               {}),
        Plugin("LumoDelay", delay(), {}),
    ]),
]

BUNDLES = sorted({plugin.name for route in ROUTES for plugin in route.plugins})


def lua_plan():
    """The routes and the normalised values, as a Lua chunk that the session script runs."""
    def plugin_text(plugin):
        values = ", ".join("%.17g" % p.normalised() for p in plugin.parameters)
        return '{ name = "%s", values = { %s } }' % (plugin.name, values)

    lines = ["return {"]
    for route in ROUTES:
        lines.append('  { name = "%s", inputs = %d, outputs = %d, bus = %s, plugins = { %s } },' % (
            route.name, route.inputs, route.outputs, "true" if route.bus else "false",
            ", ".join(plugin_text(p) for p in route.plugins)))
    lines.append("}")
    return "\n".join(lines) + "\n"
