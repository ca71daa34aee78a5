-- ardour7-lua load_session.lua <folder> <name>
-- Loads the session, prints each panner's normalised azimuth and elevation as
-- the host sees them, and saves the session again (each instance's state as it
-- now stands).
local folder, name = arg[1], arg[2]
AudioEngine:set_backend ("None (Dummy)", "", "")
assert (load_session (folder, name), "the session could not be loaded")

for route in Session:get_routes ():iter () do
  local i = 0
  while true do
    local processor = route:nth_plugin (i)
    if processor:isnil () then break end
    print ("PARAMS", route:name (), ARDOUR.LuaAPI.get_processor_param (processor, 0, true),
           ARDOUR.LuaAPI.get_processor_param (processor, 1, true))
    i = i + 1
  end
end

Session:save_state ("", false, false, false, false, false)
close_session ()
print ("LOADED")
