// Why a serial port would not open, told in one line on standard error.
#pragma once

// `error` is the errno of the step that failed; 0 prints nothing (the port has said why).
// A missing device lists the serial devices there are, and so does one that vanished (ENXIO,
// ENODEV); a permission error names the group whose members may use the device, or says that
// no group may.
void explainOpenFailure(const char* device, int error);
