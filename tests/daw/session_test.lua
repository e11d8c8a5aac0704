-- Veltrane in a real host session, headless, on the dummy audio backend.
--
--   create <session-dir> <name> <values-file>
--       creates a session with a stereo bus [test burst -> Veltrane -> probe], checks the parameter
--       list, loads the "Cathedral" program, sets "Mix" to 100 %, runs audio through the plug-in,
--       writes the plug-in's parameter values to <values-file> and saves the session.
--   reload <session-dir> <name> <values-file>
--       loads that session in a fresh process, checks the restored values against <values-file> and
--       runs audio through the restored plug-in once more.
--
-- Prints "DAW-CHECK-OK <mode>" as its last line when every check passed; raises an error otherwise.

local mode, session_dir, session_name, values_file = arg[1], arg[2], arg[3], arg[4]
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

-- Decay is logarithmic from 0.2 s to 20 s on the host's normalized scale.
local function decay_seconds (normalized) return 0.2 * 100.0 ^ normalized end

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
	return burst, tail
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
	local reverb = ARDOUR.LuaAPI.new_plugin (Session, "Veltrane", ARDOUR.PluginType.LXVST, "")
	local probe = ARDOUR.LuaAPI.new_luaproc (Session, "Veltrane Test Probe")
	assert (not source:isnil () and not probe:isnil (), "the test DSP scripts were not found")
	assert (not reverb:isnil (), "the host does not know the Veltrane plug-in (scan missing or failed)")
	for i, proc in ipairs ({ source, reverb, probe }) do
		assert (bus:add_processor_by_index (proc, i - 1, nil, true) == 0, "could not insert a processor")
	end

	local plugin = reverb:to_insert ():plugin (0)
	check (plugin:parameter_count () == #expected_names,
		string.format ("the host sees %d parameters, not %d", plugin:parameter_count (), #expected_names))
	local names = {}
	for j = 0, plugin:parameter_count () - 1 do
		names[#names + 1] = plugin:parameter_label (j)
		check (names[#names] == expected_names[j + 1],
			string.format ("parameter %d is \"%s\", not \"%s\"", j, names[#names], tostring (expected_names[j + 1])))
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
	check (math.abs (param (reverb, SIZE) - 0.9) < 1e-5, "Size does not read 140 % after \"Cathedral\"")
	check (param (reverb, ALGORITHM) == 0, "Algorithm does not read \"Concert Hall\" after \"Cathedral\"")

	check (ARDOUR.LuaAPI.set_processor_param (reverb, MIX, 1.0), "the host refused to set Mix")
	check (param (reverb, MIX) == 1.0, "Mix does not read 100 % after setting it")

	run_audio (source, probe, "created session")
	-- The output meters are written by the plug-in itself and reported to the host while audio runs;
	-- the tail is still sounding, so both read above their floor of -60 dB.
	local out_l, out_r = param (reverb, OUT_L), param (reverb, OUT_R)
	say (string.format ("meters as the host sees them: Out L %.1f dB, Out R %.1f dB", 60 * out_l - 60, 60 * out_r - 60))
	check (out_l > 0 and out_r > 0, "the output meters did not reach the host")

	local out = assert (io.open (values_file, "w"))
	for j = 0, plugin:parameter_count () - 1 do
		out:write (string.format ("%d %.9g\n", j, param (reverb, j)))
	end
	out:close ()
	check (Session:save_state ("", false, false, false, false, false) == 0, "saving the session failed")
else
	assert (load_session (session_dir, session_name), "could not load the session")
	local bus = find_bus ()
	local source = find_proc (bus, "Veltrane Test Burst")
	local reverb = find_proc (bus, "Veltrane")
	local probe = find_proc (bus, "Veltrane Test Probe")
	assert (source and reverb and probe, "the reloaded bus lacks one of its processors")

	local compared = 0
	for line in io.lines (values_file) do
		local index, saved = line:match ("^(%d+) (%S+)$")
		index, saved = tonumber (index), tonumber (saved)
		if not is_meter (index) then
			local now = param (reverb, index)
			check (math.abs (now - saved) < 1e-6,
				string.format ("parameter %d reads %.9g after reloading, saved %.9g", index, now, saved))
			compared = compared + 1
		end
	end
	check (compared == #expected_names - 4, "the saved values file is incomplete")
	say (string.format ("reloaded: %d values match, Decay %.4f s, Mix %.4f", compared,
		decay_seconds (param (reverb, DECAY)), param (reverb, MIX)))

	run_audio (source, probe, "reloaded session")
end

close_session ()
if #failures > 0 then
	error (string.format ("%d check(s) failed in mode %s", #failures, mode))
end
say ("DAW-CHECK-OK " .. mode)
