#pragma once

// Registers the program's own embedded resources (the stand-in window).
// Idempotent.
void initProgramResources();
