ardour {
	["type"]    = "dsp",
	name        = "Veltrane Test Probe",
	category    = "Utility",
	license     = "MIT",
	author      = "Veltrane developers",
	description = [[Measures the signal passing through it for the session test. "Window" selects the
slot that collects: 0 collects nothing, 1 and 2 are two measurement windows. Per window the shared
memory holds the sample count, the peak of each channel, the sum of squares of each channel and the
sum of L*R (for the channel correlation); non-finite samples are counted in every window.]]
}

function dsp_ioconfig ()
	return { { audio_in = 2, audio_out = 2 } }
end

function dsp_params ()
	return { { ["type"] = "input", name = "Window", min = 0, max = 2, default = 0, integer = true } }
end

-- Shared memory layout (floats, 0-based): slot w (1 or 2) starts at (w - 1) * 8:
-- +0 samples, +1 peak L, +2 peak R, +3 sum L^2, +4 sum R^2, +5 sum L*R, +6 non-finite samples.
local slot_size = 8

function dsp_init (rate)
	self:shmem ():allocate (2 * slot_size)
	self:shmem ():clear ()
end

function dsp_run (ins, outs, n_samples)
	local window = math.floor (CtrlPorts:array ()[1] + 0.5)
	for c = 1, 2 do
		if ins[c] ~= outs[c] then
			ARDOUR.DSP.copy_vector (outs[c], ins[c], n_samples)
		end
	end
	if window < 1 or window > 2 then return end
	local m = self:shmem ():to_float ((window - 1) * slot_size):array ()
	local l = outs[1]:array ()
	local r = outs[2]:array ()
	local peak_l, peak_r, sum_l, sum_r, sum_lr, bad = m[2], m[3], m[4], m[5], m[6], m[7]
	for i = 1, n_samples do
		local a, b = l[i], r[i]
		-- NaN fails every comparison and infinity exceeds every finite bound.
		if not (a > -1e30 and a < 1e30 and b > -1e30 and b < 1e30) then
			bad = bad + 1
		else
			if math.abs (a) > peak_l then peak_l = math.abs (a) end
			if math.abs (b) > peak_r then peak_r = math.abs (b) end
			sum_l = sum_l + a * a
			sum_r = sum_r + b * b
			sum_lr = sum_lr + a * b
		end
	end
	m[1] = m[1] + n_samples
	m[2], m[3], m[4], m[5], m[6], m[7] = peak_l, peak_r, sum_l, sum_r, sum_lr, bad
end
