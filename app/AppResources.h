#pragma once

// Registers the shell's embedded resources (catalogues, splash images). The
// shell is a static library, so its resource objects are kept only when
// something calls this; the classes that read them do. Idempotent.
void initAppResources();
