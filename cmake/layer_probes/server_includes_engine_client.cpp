// Must not compile: the dedicated server sees no client-only engine part.
#include "client/DeleteNodeVisitor.h"
