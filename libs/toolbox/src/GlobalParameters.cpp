/*
 * Hands out the one shared parameter set through Loki's singleton holder.
 */
#include "GlobalParameters.h"

GlobalParameters& GlobalParameters::instance() { return GlobalParametersSingleton::Instance(); }

unsigned GetLongevity(GlobalParameters*) { return 10; }
