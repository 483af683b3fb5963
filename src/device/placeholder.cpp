// Replaced by the device layer's sources.
