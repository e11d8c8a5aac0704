ardour {
	["type"]    = "dsp",
	name        = "Veltrane Test Burst",
	category    = "Utility",
	license     = "MIT",
	author      = "Veltrane developers",
	description = [[Test signal for the session test: while "Gate" is on, replaces the input with
deterministic stereo white noise at -6 dBFS (the two channels differ); while it is off, outputs silence.]]
}

function dsp_ioconfig ()
	return { { audio_in = 2, audio_out = 2 } }
end

function dsp_params ()
	return { { ["type"] = "input", name = "Gate", min = 0, max = 1, default = 0, toggled = true } }
end

-- A 32-bit linear congruential generator in plain integer arithmetic, so the signal does not depend
-- on the host's random number source.
local state = 22222

local function next_sample ()
	state = (state * 1664525 + 1013904223) & 0xffffffff
	return (state / 4294967296.0 - 0.5)
end

function dsp_run (ins, outs, n_samples)
	local gate = CtrlPorts:array ()[1] > 0.5
	for c = 1, 2 do
		local out = outs[c]:array ()
		if gate then
			for i = 1, n_samples do out[i] = next_sample () end
		else
			for i = 1, n_samples do out[i] = 0 end
		end
	end
end
