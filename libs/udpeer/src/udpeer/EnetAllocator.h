#pragma once
// Private to the peer: the memory functions ENet is given at its
// initialisation. ENet allocates a small block for every message queued on
// every connection (its outgoing command) and for every packet, and frees
// them as they leave. A server streaming states to 64 clients queues about
// four thousand of them in one burst; the C library keeps only a handful of
// freed blocks per size at hand, so the rest went back to its general free
// lists, where the next large allocation (the physics engine's, every step)
// merged them, only for the next burst to split them up again. Small blocks
// freed here are kept per size class for the next request instead.
//
// Every block carries a small header with its size class, so that a block
// can be freed on any thread: each thread keeps its own blocks, up to a
// bound, and returns the rest to the C library. The functions must be
// installed before ENet allocates anything (see initializeLibraries).

#include <cstddef>

namespace udpeer
{

class EnetAllocator
{
public:
    // ENet's malloc and free. allocate returns null when the system has no
    // memory left; release accepts null.
    static void* allocate(std::size_t size);
    static void release(void* block);

    // Bytes of blocks this thread keeps for reuse.
    static std::size_t keptBytes();

    // Requests up to this size are served from kept blocks.
    static constexpr std::size_t LARGEST_KEPT_BLOCK = 512;
    // What one thread keeps at most, in bytes: room for the commands of a
    // state pass to 128 clients.
    static constexpr std::size_t MAX_KEPT_BYTES = 8u << 20;
};

} // namespace udpeer
