// Must not compile: the game classes both programs share see no client half.
#include "weapons/ShieldClient.h"
