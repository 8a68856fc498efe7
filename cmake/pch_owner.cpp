// Compiled only so that its target builds the precompiled header its group shares.
