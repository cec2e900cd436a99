#include "udpeer/EnetAllocator.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define UDPEER_POISON(address, size) ASAN_POISON_MEMORY_REGION(address, size)
#define UDPEER_UNPOISON(address, size) ASAN_UNPOISON_MEMORY_REGION(address, size)
#else
#define UDPEER_POISON(address, size) ((void)(address), (void)(size))
#define UDPEER_UNPOISON(address, size) ((void)(address), (void)(size))
#endif

namespace udpeer
{

namespace
{

// The header keeps the block's payload 16-byte aligned, as malloc's is.
constexpr std::size_t HEADER_BYTES = 16;
constexpr std::size_t CLASS_BYTES = 16;
constexpr std::size_t CLASSES = EnetAllocator::LARGEST_KEPT_BLOCK / CLASS_BYTES;
// The class of blocks above LARGEST_KEPT_BLOCK, which are never kept.
constexpr std::uint32_t UNKEPT = 0;

struct Header
{
    std::uint32_t sizeClass; // 1 .. CLASSES, or UNKEPT
};
static_assert(sizeof(Header) <= HEADER_BYTES);

constexpr std::size_t payloadBytes(std::uint32_t sizeClass) { return sizeClass * CLASS_BYTES; }

void* payloadOf(void* raw) { return static_cast<unsigned char*>(raw) + HEADER_BYTES; }
void* rawOf(void* payload) { return static_cast<unsigned char*>(payload) - HEADER_BYTES; }

// A thread's kept blocks. Destroyed at the thread's exit; ENet may still free
// blocks after that (a peer that outlives the thread's locals), which then go
// straight back to the C library.
class KeptBlocks
{
public:
    KeptBlocks() { state() = State::ALIVE; }
    ~KeptBlocks()
    {
        for (std::size_t i = 0; i < CLASSES; ++i)
            for (void* raw : free_[i])
            {
                UDPEER_UNPOISON(payloadOf(raw), payloadBytes(std::uint32_t(i + 1)));
                std::free(raw);
            }
        state() = State::DEAD;
    }
    KeptBlocks(const KeptBlocks&) = delete;
    KeptBlocks& operator=(const KeptBlocks&) = delete;

    void* take(std::uint32_t sizeClass)
    {
        std::vector<void*>& list = free_[sizeClass - 1];
        if (list.empty())
            return nullptr;
        void* raw = list.back();
        list.pop_back();
        kept_bytes_ -= payloadBytes(sizeClass);
        return raw;
    }
    // False when the bound is reached (or the list cannot grow): the caller
    // frees the block.
    bool keep(void* raw, std::uint32_t sizeClass)
    {
        if (kept_bytes_ + payloadBytes(sizeClass) > EnetAllocator::MAX_KEPT_BYTES)
            return false;
        try
        {
            free_[sizeClass - 1].push_back(raw);
        }
        catch (const std::bad_alloc&)
        {
            return false;
        }
        kept_bytes_ += payloadBytes(sizeClass);
        return true;
    }
    std::size_t keptBytes() const { return kept_bytes_; }

    enum class State : std::uint8_t
    {
        UNBORN,
        ALIVE,
        DEAD,
    };
    // Trivially destructible, so that it can still be read after the
    // blocks of this thread are gone.
    static State& state()
    {
        static thread_local State s = State::UNBORN;
        return s;
    }
    // This thread's blocks, or null once they are gone.
    static KeptBlocks* mine()
    {
        if (state() == State::DEAD)
            return nullptr;
        static thread_local KeptBlocks blocks;
        return &blocks;
    }

private:
    std::array<std::vector<void*>, CLASSES> free_;
    std::size_t kept_bytes_ = 0;
};

} // namespace

void* EnetAllocator::allocate(std::size_t size)
{
    if (size > LARGEST_KEPT_BLOCK)
    {
        void* raw = std::malloc(HEADER_BYTES + size);
        if (!raw)
            return nullptr;
        static_cast<Header*>(raw)->sizeClass = UNKEPT;
        return payloadOf(raw);
    }
    const auto sizeClass = std::uint32_t(size == 0 ? 1 : (size + CLASS_BYTES - 1) / CLASS_BYTES);
    void* raw = nullptr;
    if (KeptBlocks* kept = KeptBlocks::mine())
        raw = kept->take(sizeClass);
    if (raw)
        UDPEER_UNPOISON(payloadOf(raw), payloadBytes(sizeClass));
    else
    {
        raw = std::malloc(HEADER_BYTES + payloadBytes(sizeClass));
        if (!raw)
            return nullptr;
        static_cast<Header*>(raw)->sizeClass = sizeClass;
    }
    return payloadOf(raw);
}

void EnetAllocator::release(void* block)
{
    if (!block)
        return;
    void* raw = rawOf(block);
    const std::uint32_t sizeClass = static_cast<Header*>(raw)->sizeClass;
    if (sizeClass != UNKEPT)
    {
        KeptBlocks* kept = KeptBlocks::mine();
        if (kept && kept->keep(raw, sizeClass))
        {
            // A use after ENet freed the block shows under AddressSanitizer
            // as it would without the kept blocks.
            UDPEER_POISON(block, payloadBytes(sizeClass));
            return;
        }
    }
    std::free(raw);
}

std::size_t EnetAllocator::keptBytes()
{
    const KeptBlocks* kept = KeptBlocks::mine();
    return kept ? kept->keptBytes() : 0;
}

} // namespace udpeer
