-- ardour7-lua create_session.lua <folder> <name>
-- A session with two tracks, each with a LumoPanner at angles of its own
-- (parameters are normalised: azimuth -180..180, elevation -90..90).
local folder, name = arg[1], arg[2]
AudioEngine:set_backend ("None (Dummy)", "", "")
assert (create_session (folder, name, 48000), "the session could not be created")

for _, t in ipairs ({ { "A", 45, 30 }, { "B", -120, -15 } }) do
  local tracks = Session:new_audio_track (2, 4, nil, 1, t[1], ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, false, false)
  for track in tracks:iter () do
    track:set_strict_io (false)
    local panner = ARDOUR.LuaAPI.new_plugin (Session, "LumoPanner", ARDOUR.PluginType.VST3, "")
    assert (not panner:isnil (), "LumoPanner not found")
    assert (track:add_processor_by_index (panner, 0, nil, true))
    assert (ARDOUR.LuaAPI.set_processor_param (panner, 0, (t[2] + 180) / 360))
    assert (ARDOUR.LuaAPI.set_processor_param (panner, 1, (t[3] + 90) / 180))
  end
end

Session:save_state ("", false, false, false, false, false)
close_session ()
print ("CREATED")
