// Must not compile: the dedicated server sees no client-only engine part.
#include "scene/DeleteNodeVisitor.h"
