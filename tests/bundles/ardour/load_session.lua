-- ardour7-lua load_session.lua <folder> <name>
-- Loads the session, lists every plug-in the host has loaded on each route
-- with the normalised value of each of its parameters as the host sees them,
-- and saves the session again (each instance's state as it now stands).
local folder, name = arg[1], arg[2]
AudioEngine:set_backend ("None (Dummy)", "", "")
assert (load_session (folder, name), "the session could not be loaded")

for route in Session:get_routes ():iter () do
  local position = 0
  while true do
    local processor = route:nth_plugin (position)
    if processor:isnil () then break end
    position = position + 1
    local plugin = processor:to_insert ():plugin (0)
    print ("PLUGIN", route:name (), position, plugin:name ())
    for i = 0, plugin:parameter_count () - 1 do
      if plugin:parameter_is_input (i) then
        local value = ARDOUR.LuaAPI.get_processor_param (processor, i, true)
        print ("VALUE", route:name (), position, i, string.format ("%.9g", value))
      end
    end
  end
end

Session:save_state ("", false, false, false, false, false)
close_session ()
print ("LOADED")
