// Must compile: the dedicated server sees its own headers, the shared game
// and the engine. Keeps the failing probes honest: they fail for the include
// alone, not for a probe setup that cannot compile anything.
#include "ClientLogon.h"
#include "objects/GameState.h"
#include "rules/Score.h"

int layerProbe() { return 0; }
