-- ardour7-lua create_session.lua <folder> <name> <plan>
-- Makes the session that the plan (a Lua chunk) describes: its routes, the
-- plug-ins on each and a normalised value for each plug-in parameter. Lists
-- every parameter that the host sees (position, name, normalised default),
-- and the session's tempo.
local folder, name, plan = arg[1], arg[2], dofile (arg[3])
AudioEngine:set_backend ("None (Dummy)", "", "")
assert (create_session (folder, name, 48000), "the session could not be created")

print ("TEMPO", Temporal.TempoMap.read ():quarters_per_minute_at (Temporal.timepos_t (0)))

for _, r in ipairs (plan) do
  local routes
  if r.bus then
    routes = Session:new_audio_route (r.inputs, r.outputs, nil, 1, r.name, ARDOUR.PresentationInfo.Flag.AudioBus, ARDOUR.PresentationInfo.max_order)
  else
    routes = Session:new_audio_track (r.inputs, r.outputs, nil, 1, r.name, ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, false, false)
  end
  for route in routes:iter () do
    -- A panner's four outputs on a stereo track: strict I/O would keep two.
    route:set_strict_io (false)
    for position, p in ipairs (r.plugins) do
      local processor = ARDOUR.LuaAPI.new_plugin (Session, p.name, ARDOUR.PluginType.VST3, "")
      assert (not processor:isnil (), p.name .. " not found")
      assert (route:add_processor_by_index (processor, position - 1, nil, true))
      local plugin = processor:to_insert ():plugin (0)
      for i = 0, plugin:parameter_count () - 1 do
        if plugin:parameter_is_input (i) then
          local _, descriptor = plugin:get_parameter_descriptor (i, ARDOUR.ParameterDescriptor ())
          print ("PARAMETER", route:name (), position, i, string.format ("%.9g", descriptor[2].normal), plugin:parameter_label (i))
        end
      end
      for i, value in ipairs (p.values) do
        assert (ARDOUR.LuaAPI.set_processor_param (processor, i - 1, value), p.name .. ": parameter " .. (i - 1) .. " not set")
      end
    end
  end
end

Session:save_state ("", false, false, false, false, false)
close_session ()
print ("CREATED")
