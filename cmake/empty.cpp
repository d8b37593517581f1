// Keeps a target with no sources of its own valid.
