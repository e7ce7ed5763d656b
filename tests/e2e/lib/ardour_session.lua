-- Run by ardour7-lua with globals set in front of it: DIR, NAME, RATE and
-- MODE. MODE "create": a session at RATE on the dummy backend with one MIDI
-- track whose instrument is the plugin PID of format PTYPE ("LV2" or
-- "VST3"); prints the presets Ardour lists for it and its latency. MODE
-- "resave": opens the session and saves it again, so that the plugin's
-- state is asked for anew.
local function say (...) io.stderr:write (table.concat ({...}, " ") .. "\n") end
local backend = AudioEngine:set_backend ("None (Dummy)", "", "")
backend:set_sample_rate (RATE)
assert (AudioEngine:start (false) == 0, "the dummy backend did not start")
if MODE == "resave" then
  assert (load_session (DIR, NAME), "load_session failed")
else
  assert (create_session (DIR, NAME, RATE), "create_session failed")
  local ptype = PTYPE == "VST3" and ARDOUR.PluginType.VST3 or ARDOUR.PluginType.LV2
  local info = ARDOUR.LuaAPI.new_plugin_info (PID, ptype)
  assert (not info:isnil (), "no plugin " .. PID)
  local presets = {}
  for preset in info:get_presets (false):iter () do presets[#presets + 1] = preset.label end
  say ("presets", table.concat (presets, "|"))
  local tracks = Session:new_midi_track (ARDOUR.ChanCount (ARDOUR.DataType ("midi"), 1),
    ARDOUR.ChanCount (ARDOUR.DataType ("audio"), 2), true, info, nil, nil, 1, "synth",
    ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false)
  for track in tracks:iter () do
    local processor = track:nth_plugin (0)
    assert (not processor:isnil (), "the track has no plugin")
    say ("plugin", processor:to_insert ():plugin (0):name (), "latency", tostring (processor:signal_latency ()))
    -- The track's outputs are connected to the master bus by a thread of
    -- Ardour's own, which need not have run before the session is saved.
    local master = Session:master_out ():input ()
    for c = 0, 1 do
      local port, target = track:output ():audio (c), master:audio (c):name ()
      if not port:connected_to (target) then port:connect (target) end
      assert (port:connected_to (target), "the track is not connected to the master bus")
    end
  end
end
Session:save_state ("", false, false, false, false, false)
close_session ()
