// Must not compile: the engine knows nothing of the game built on it.
#include "rules/Score.h"
