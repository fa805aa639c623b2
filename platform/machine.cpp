// The machine that owns the simulated chips.
