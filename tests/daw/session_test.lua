-- Veltrane in a real host session, headless, on the dummy audio backend.
--
--   create <session-dir> <name> <values-file> [vst|lv2]
--       creates a session with a stereo bus [test burst -> Veltrane -> probe], checks the parameter
--       list, loads the "Cathedral" program, sets "Mix" to 100 %, runs audio through the plug-in,
--       writes the plug-in's parameter values and the level of its tail to <values-file> and saves the
--       session.
--   reload <session-dir> <name> <values-file> [vst|lv2] [sound-only]
--       loads that session in a fresh process, checks the restored values against <values-file> and
--       runs audio through the restored plug-in once more: its tail must sound as loud as before.
--       With "sound-only" the values are not compared (a session whose host values were removed).
--
-- The plug-in is the VST library (found by name) or the LV2 bundle (found by its URI). The host shows a
-- VST parameter as its normalized value and an LV2 control port as its plain value.
--
-- Prints "DAW-CHECK-OK <mode>" as its last line when every check passed; raises an error otherwise.

local mode, session_dir, session_name, values_file = arg[1], arg[2], arg[3], arg[4]
local lv2 = arg[5] == "lv2"
local sound_only = arg[6] == "sound-only"
local LV2_URI = "urn:quillmark:veltrane"
assert (mode == "create" or mode == "reload", "usage: session_test.lua create|reload <dir> <name> <values-file>")
assert (session_dir and session_name and values_file, "usage: session_test.lua create|reload <dir> <name> <values-file>")

local failures = {}
local function check (ok, what)
	if not ok then
		failures[#failures + 1] = what
		print ("  FAIL " .. what)
	end
end
local function say (...)
	print (...)
	io.stdout:flush ()
end

local expected_names = {
	"Output", "Algorithm", "Decay", "Pre-Delay", "Size", "Damping", "ER/Late", "Mix",
	"Low Decay", "High Decay", "Low X-Over", "High X-Over", "Input HP", "Input LP",
	"Diffusion", "Build-Up", "ER Size", "Spread", "ER Level", "Late Level", "Width",
	"Mod Rate", "Mod Depth", "Quality", "In L", "In R", "Out L", "Out R", "Power",
}
local program_names = {
	"Concert Hall", "Scoring Stage", "Vocal Chamber", "Studio Room", "Studio Plate",
	"Cathedral", "Drum Room", "Vocal Plate",
}
local DECAY, SIZE, ALGORITHM, MIX, OUT_L, OUT_R = 2, 4, 1, 7, 26, 27
-- The meters follow the audio, so they are not expected to survive a save and reload unchanged.
local function is_meter (index) return index >= 24 and index <= 27 end

local function param (proc, index)
	local value = ARDOUR.LuaAPI.get_processor_param (proc, index)
	return value
end

-- Decay is logarithmic from 0.2 s to 20 s on a VST host's normalized scale.
local function decay_seconds (value) return lv2 and value or 0.2 * 100.0 ^ value end
-- What the host shows for Size at 140 %, for Mix at 100 % and for a meter.
local SIZE_140 = lv2 and 140 or 0.9
local MIX_FULL = lv2 and 100 or 1.0
local function meter_db (value) return lv2 and value or 60 * value - 60 end
-- The tail of the same burst through the same state is as loud after a reload, measured against the
-- burst itself: how much of the burst the host plays before the tail window depends on its timing
-- (on a busy machine by more than a decibel), a different decay or mix changes the ratio by many.
local TAIL_TOLERANCE_DB = 2.0

-- Runs a noise burst through the bus and measures behind the plug-in: one window while the burst
-- plays and one that starts after it has stopped, so only the reverb's tail can fill it.
local function run_audio (source, probe, label)
	local function window (w) ARDOUR.LuaAPI.set_processor_param (probe, 0, w) end
	local function gate (on) ARDOUR.LuaAPI.set_processor_param (source, 0, on and 1 or 0) end
	local shm = probe:to_insert ():plugin (0):to_luaproc ():shmem ()
	shm:clear ()
	window (1); gate (true)
	ARDOUR.LuaAPI.usleep (500000)
	gate (false); window (0)
	ARDOUR.LuaAPI.usleep (150000)   -- a few host blocks, so no burst sample reaches the tail window
	window (2)
	ARDOUR.LuaAPI.usleep (800000)
	window (0)
	ARDOUR.LuaAPI.usleep (50000)
	local m = shm:to_float (0):array ()
	local function slot (w)
		local b = (w - 1) * 8
		local n = m[b + 1]
		local rms_l = n > 0 and math.sqrt (m[b + 4] / n) or 0
		local rms_r = n > 0 and math.sqrt (m[b + 5] / n) or 0
		return { n = n, peak_l = m[b + 2], peak_r = m[b + 3], rms_l = rms_l, rms_r = rms_r, bad = m[b + 7] }
	end
	local burst, tail = slot (1), slot (2)
	local function db (x) return x > 0 and string.format ("%.1f dB", 20 * math.log (x, 10)) or "-inf dB" end
	say (string.format ("%s: burst %d samples, RMS L %s R %s, peak %.3f; tail %d samples, RMS L %s R %s",
		label, burst.n, db (burst.rms_l), db (burst.rms_r), math.max (burst.peak_l, burst.peak_r),
		tail.n, db (tail.rms_l), db (tail.rms_r)))
	check (burst.n >= 4800 and tail.n >= 4800, label .. ": the bus processed too little audio")
	check (burst.bad == 0 and tail.bad == 0, label .. ": output holds NaN or infinite samples")
	-- The wet output of a -6 dBFS noise burst is far above -60 dBFS on both channels.
	check (burst.rms_l > 0.001 and burst.rms_r > 0.001, label .. ": output is silent while the burst plays")
	check (math.max (burst.peak_l, burst.peak_r, tail.peak_l, tail.peak_r) < 8, label .. ": output level runs away")
	-- Dry signal ended before this window; only a reverb tail leaves energy here.
	check (tail.rms_l > 0.0003 and tail.rms_r > 0.0003, label .. ": no reverb tail after the burst")
	return burst, tail, 10 * math.log ((tail.rms_l ^ 2 + tail.rms_r ^ 2) / (burst.rms_l ^ 2 + burst.rms_r ^ 2), 10)
end

local function find_bus ()
	local route = Session:route_by_name ("Reverb Bus")
	assert (not route:isnil (), "the session has no \"Reverb Bus\"")
	return route
end

local function find_proc (route, name)
	local i = 0
	while true do
		local proc = route:nth_processor (i)
		if proc:isnil () then return nil end
		if proc:display_name () == name then return proc end
		i = i + 1
	end
end

-- The dummy backend is hidden from users by default; it is the only one that needs no sound device.
ARDOUR.config ():set_hide_dummy_backend (false)
assert (AudioEngine:set_backend ("None (Dummy)", "", ""), "the dummy audio backend is not available")

if mode == "create" then
	assert (create_session (session_dir, session_name, 48000), "could not create the session")
	local routes = Session:new_audio_route (2, 2, nil, 1, "Reverb Bus",
		ARDOUR.PresentationInfo.Flag.AudioBus, ARDOUR.PresentationInfo.max_order)
	assert (routes:size () == 1, "could not add a stereo bus")
	local bus = routes:front ()

	local source = ARDOUR.LuaAPI.new_luaproc (Session, "Veltrane Test Burst")
	local reverb
	if lv2 then
		reverb = ARDOUR.LuaAPI.new_plugin (Session, LV2_URI, ARDOUR.PluginType.LV2, "")
	else
		reverb = ARDOUR.LuaAPI.new_plugin (Session, "Veltrane", ARDOUR.PluginType.LXVST, "")
	end
	local probe = ARDOUR.LuaAPI.new_luaproc (Session, "Veltrane Test Probe")
	assert (not source:isnil () and not probe:isnil (), "the test DSP scripts were not found")
	assert (not reverb:isnil (), "the host does not know the Veltrane plug-in (scan missing or failed)")
	for i, proc in ipairs ({ source, reverb, probe }) do
		assert (bus:add_processor_by_index (proc, i - 1, nil, true) == 0, "could not insert a processor")
	end

	local plugin = reverb:to_insert ():plugin (0)
	-- An LV2 plug-in's parameters are its control ports, numbered among all its ports.
	local controls = {}
	for j = 0, plugin:parameter_count () - 1 do
		if plugin:parameter_is_control (j) then controls[#controls + 1] = j end
	end
	check (#controls == #expected_names,
		string.format ("the host sees %d parameters, not %d", #controls, #expected_names))
	local names = {}
	for k, j in ipairs (controls) do
		names[#names + 1] = plugin:parameter_label (j)
		check (names[#names] == expected_names[k],
			string.format ("parameter %d is \"%s\", not \"%s\"", k - 1, names[#names], tostring (expected_names[k])))
	end
	say ("parameters: " .. table.concat (names, ", "))

	for _, name in ipairs (program_names) do
		local preset = plugin:preset_by_label (name)
		check (preset and preset.valid, "the host does not offer the program \"" .. name .. "\"")
	end
	local cathedral = plugin:preset_by_label ("Cathedral")
	check (cathedral and cathedral.valid and plugin:load_preset (cathedral), "the \"Cathedral\" program did not load")
	local decay = decay_seconds (param (reverb, DECAY))
	say (string.format ("after \"Cathedral\": Decay %.4f s, Size %.4f, Algorithm %.4f", decay,
		param (reverb, SIZE), param (reverb, ALGORITHM)))
	check (math.abs (decay - 6.5) < 1e-3, string.format ("Decay reads %.4f s after \"Cathedral\", not 6.5 s", decay))
	check (math.abs (param (reverb, SIZE) - SIZE_140) < 1e-4, "Size does not read 140 % after \"Cathedral\"")
	check (param (reverb, ALGORITHM) == 0, "Algorithm does not read \"Concert Hall\" after \"Cathedral\"")

	check (ARDOUR.LuaAPI.set_processor_param (reverb, MIX, MIX_FULL), "the host refused to set Mix")
	check (param (reverb, MIX) == MIX_FULL, "Mix does not read 100 % after setting it")

	local _, _, tail_db = run_audio (source, probe, "created session")
	-- The output meters are written by the plug-in itself and reported to the host while audio runs;
	-- the tail is still sounding, so both read above their floor of -60 dB.
	local out_l, out_r = param (reverb, OUT_L), param (reverb, OUT_R)
	say (string.format ("meters as the host sees them: Out L %.1f dB, Out R %.1f dB", meter_db (out_l), meter_db (out_r)))
	check (meter_db (out_l) > -60 and meter_db (out_r) > -60, "the output meters did not reach the host")

	local out = assert (io.open (values_file, "w"))
	for j = 0, #controls - 1 do
		out:write (string.format ("%d %.9g\n", j, param (reverb, j)))
	end
	out:write (string.format ("tail %.3f\n", tail_db))
	out:close ()
	check (Session:save_state ("", false, false, false, false, false) == 0, "saving the session failed")
else
	assert (load_session (session_dir, session_name), "could not load the session")
	local bus = find_bus ()
	local source = find_proc (bus, "Veltrane Test Burst")
	local reverb = find_proc (bus, "Veltrane")
	local probe = find_proc (bus, "Veltrane Test Probe")
	assert (source and reverb and probe, "the reloaded bus lacks one of its processors")

	local compared, saved_tail = 0, nil
	for line in io.lines (values_file) do
		local index, saved = line:match ("^(%d+) (%S+)$")
		index, saved = tonumber (index), tonumber (saved)
		local tail = line:match ("^tail (%S+)$")
		if tail then
			saved_tail = tonumber (tail)
		elseif not is_meter (index) and not sound_only then
			local now = param (reverb, index)
			check (math.abs (now - saved) <= 1e-6 * math.max (1, math.abs (saved)),
				string.format ("parameter %d reads %.9g after reloading, saved %.9g", index, now, saved))
			compared = compared + 1
		end
	end
	check (sound_only or compared == #expected_names - 4, "the saved values file is incomplete")
	check (saved_tail ~= nil, "the saved values file holds no tail level")
	say (string.format ("reloaded: %d values match, Decay %.4f s, Mix %.4f", compared,
		decay_seconds (param (reverb, DECAY)), param (reverb, MIX)))

	local _, _, tail_db = run_audio (source, probe, "reloaded session")
	say (string.format ("tail level against the burst: %.2f dB, saved %.2f dB", tail_db, saved_tail or 0))
	check (saved_tail and math.abs (tail_db - saved_tail) < TAIL_TOLERANCE_DB,
		"the reloaded plug-in's tail does not sound like the saved one")
end

close_session ()
if #failures > 0 then
	error (string.format ("%d check(s) failed in mode %s", #failures, mode))
end
say ("DAW-CHECK-OK " .. mode)
