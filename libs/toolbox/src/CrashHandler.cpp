/*
 * Turns a fatal processor signal into a text report and then lets the signal end the process. At
 * start-up, setMinidumpFile fills a static path, and installSeTranslator records the stack bounds,
 * sets up an alternate stack and registers the handler, so that the handler finds its data ready.
 * On a fault, crashHandler claims the report for its thread, classifies the fault, writes the
 * dump, repeats the essentials on standard error and flushes the log. The report goes through an
 * unbuffered writer over write, because the fault may have left the heap or stdio in an
 * inconsistent state.
 */
#include "CrashHandler.h"

#include "Log.h"
#include "Win32Exception.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

namespace
{
// Counts the terminating null, so the longest usable path has 4095 characters.
constexpr std::size_t MAX_PATH_LENGTH = 4096;
constexpr int MAX_FRAMES = 64;
// Faults this close to the end of the main thread's stack count as overflow.
constexpr std::uintptr_t STACK_GUARD_SLACK = 64 * 1024;

// Read by the handler: plain static storage, written only before other
// threads exist.
char dump_path[MAX_PATH_LENGTH] = "./Appname.dmp";
// Stack bounds of the thread that called installSeTranslator. Both stay 0 when they cannot be
// read, which turns overflow detection off.
std::uintptr_t stack_low = 0;
std::uintptr_t stack_high = 0;
// The thread that is writing the report, 0 while none is.
std::atomic<pid_t> reporting_thread{0};
// A lock inside the atomic could be held by the very code the signal interrupted, and the handler
// would wait for it forever.
static_assert(std::atomic<pid_t>::is_always_lock_free, "the crash handler needs a lock-free atomic");

const int HANDLED_SIGNALS[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};

// --- async-signal-safe output -----------------------------------------------

class SafeWriter
{
public:
    explicit SafeWriter(int fd) : fd_(fd) {}

    SafeWriter& text(const char* s)
    {
        std::size_t length = 0;
        while (s[length] != '\0')
            ++length;
        raw(s, length);
        return *this;
    }

    SafeWriter& decimal(long value)
    {
        // The lowest 64-bit value needs 20 characters with its sign. Digits are stored from the
        // end backwards, since the lowest one comes out first.
        char buffer[24];
        int pos = sizeof(buffer);
        const bool negative = value < 0;
        // Negating as unsigned also covers the lowest long, whose positive counterpart does not
        // fit in a long.
        unsigned long magnitude =
            negative ? 0ul - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
        do
        {
            buffer[--pos] = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0);
        if (negative)
            buffer[--pos] = '-';
        raw(buffer + pos, sizeof(buffer) - pos);
        return *this;
    }

    // Pads with leading zeros up to min_digits, which must not exceed two per byte of uintptr_t,
    // the room in the buffer. hex(0x1F, 8) writes 0x0000001F and hex(0) writes 0x0.
    SafeWriter& hex(std::uintptr_t value, int min_digits = 1)
    {
        char buffer[2 + 2 * sizeof(std::uintptr_t)];
        int pos = sizeof(buffer);
        int digits = 0;
        do
        {
            buffer[--pos] = "0123456789ABCDEF"[value & 0xF];
            value >>= 4;
            ++digits;
        } while (value != 0 || digits < min_digits);
        buffer[--pos] = 'x';
        buffer[--pos] = '0';
        raw(buffer + pos, sizeof(buffer) - pos);
        return *this;
    }

    bool ok() const { return ok_; }

private:
    // write may accept only part of the data, so the loop goes on from where it stopped. An
    // interrupted call is repeated; another error drops the rest of this piece and leaves ok_
    // false for good.
    void raw(const char* data, std::size_t length)
    {
        while (length > 0)
        {
            const ssize_t written = ::write(fd_, data, length);
            if (written < 0)
            {
                if (errno == EINTR)
                    continue;
                ok_ = false;
                return;
            }
            data += written;
            length -= static_cast<std::size_t>(written);
        }
    }

    int fd_;
    bool ok_ = true;
};

const char* signalName(int signal_number)
{
    switch (signal_number)
    {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGFPE:
        return "SIGFPE";
    case SIGILL:
        return "SIGILL";
    default:
        return "unknown";
    }
}

// Takes the program counter saved at the fault. For a bad memory access si_addr is the address
// accessed, not the instruction, so it serves only as the fallback.
const void* codeAddress(const siginfo_t* info, const void* context)
{
    const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
    if (uc)
        return reinterpret_cast<const void*>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__i386__)
    if (uc)
        return reinterpret_cast<const void*>(uc->uc_mcontext.gregs[REG_EIP]);
#elif defined(__aarch64__)
    if (uc)
        return reinterpret_cast<const void*>(uc->uc_mcontext.pc);
#else
    (void)uc;
#endif
    return info->si_addr;
}

// A SIGSEGV within 64 KiB either side of the stack's low end counts as overflow: with stack_low
// 0x70000000, that is 0x6FFF0000 up to 0x7000FFFF. The slack is added to fault rather than
// subtracted from stack_low, so a small stack_low cannot wrap around.
std::uint32_t faultCode(const siginfo_t* info)
{
    const auto fault = reinterpret_cast<std::uintptr_t>(info->si_addr);
    if (info->si_signo == SIGSEGV && stack_high != 0 && fault + STACK_GUARD_SLACK >= stack_low &&
        fault < stack_low + STACK_GUARD_SLACK)
        return Win32Exception::STACK_OVERFLOW;
    return Win32Exception::codeFromSignal(info->si_signo, info->si_code);
}

// Replaces an earlier dump of the same name. Answers false when the file cannot be opened, a
// SafeWriter piece fails or close reports an error.
bool writeDump(const siginfo_t* info, std::uint32_t code, const void* code_address)
{
    const int fd = ::open(dump_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    SafeWriter out(fd);
    out.text("Crash dump\n");
    out.text("signal: ").decimal(info->si_signo).text(" (").text(signalName(info->si_signo)).text(")\n");
    out.text("signal code: ").decimal(info->si_code).text("\n");
    out.text("code: ").hex(code, 8).text("\n");
    out.text("description: ").text(Win32Exception::describe(code)).text("\n");
    out.text("fault address: ").hex(reinterpret_cast<std::uintptr_t>(info->si_addr)).text("\n");
    out.text("code address: ").hex(reinterpret_cast<std::uintptr_t>(code_address)).text("\n");
    out.text("process: ").decimal(static_cast<long>(::getpid())).text("\n");
    out.text("backtrace:\n");
    // A fixed array on the stack, so that collecting the frames needs no buffer from the heap.
    void* frames[MAX_FRAMES];
    const int count = ::backtrace(frames, MAX_FRAMES);
    ::backtrace_symbols_fd(frames, count, fd);
    const bool ok = out.ok();
    return ::close(fd) == 0 && ok;
}

void crashHandler(int signal_number, siginfo_t* info, void* context)
{
    const auto self = static_cast<pid_t>(::syscall(SYS_gettid));
    pid_t idle = 0;
    // Only the first faulting thread swaps 0 for its own id. On failure idle receives the id of
    // the thread already reporting, which tells a nested fault from one on another thread.
    if (!reporting_thread.compare_exchange_strong(idle, self))
    {
        // A fault inside the report itself goes straight to the default action
        // instead of looping in here; a fault on another thread waits for the
        // first report, which then ends the process.
        if (idle == self)
        {
            ::signal(signal_number, SIG_DFL);
            ::raise(signal_number);
            // The signal is blocked while its own handler runs, so the raised one takes effect on
            // this return.
            return;
        }
        for (;;)
            ::pause();
    }

    const std::uint32_t code = faultCode(info);
    const void* address = codeAddress(info, context);
    const bool dumped = writeDump(info, code, address);

    SafeWriter err(STDERR_FILENO);
    if (dumped)
        err.text("Generated memory dump at ").text(dump_path).text("\n");
    else
        err.text("Failed to generate memory dump!!\n");
    err.text("Unhandled processor exception: ")
        .text(Win32Exception::describe(code))
        .text(", code ")
        .hex(code, 8)
        .text(", address ")
        .hex(reinterpret_cast<std::uintptr_t>(address))
        .text(", dump file ")
        .text(dump_path)
        .text("\n");

    // The client's log buffers its file: without this the text before the
    // crash, the part that explains it, would be lost.
    Log::flushAfterCrash();

    // The default action ends the process with the signal as its status.
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
}

void recordStackBounds()
{
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0)
        return;
    void* address = nullptr;
    std::size_t size = 0;
    if (pthread_attr_getstack(&attributes, &address, &size) == 0)
    {
        // The reported address is the lowest byte; the stack grows down towards it, so an overflow
        // shows up here.
        stack_low = reinterpret_cast<std::uintptr_t>(address);
        stack_high = stack_low + size;
    }
    pthread_attr_destroy(&attributes);
}
} // namespace

void setMinidumpFile(const std::string& folder, const std::string& name)
{
    const std::string path = folder + "/" + name + ".dmp";
    // Checked before the copy, so that dump_path changes completely or not at all. An embedded
    // null would cut the path short.
    if (path.size() >= MAX_PATH_LENGTH || path.find('\0') != std::string::npos)
    {
        s_log << Log::error << "setMinidumpFile: unusable dump file name " << path << "\n";
        return;
    }
    std::memcpy(dump_path, path.c_str(), path.size() + 1);
}

std::string getMinidumpFile() { return dump_path; }

void installSeTranslator()
{
    // backtrace loads its unwinder on first use, which is not safe inside a
    // signal handler; do it now.
    void* warm_up[1];
    ::backtrace(warm_up, 1);

    recordStackBounds();

    // Never freed: the handler may need it until the process ends.
    static char* alternate_stack = nullptr;
    // Only the first call sets up the stack. After an overflow the normal stack has no room left
    // for a handler.
    if (!alternate_stack)
    {
        const std::size_t size = 64 * 1024 + SIGSTKSZ;
        alternate_stack = new char[size];
        stack_t stack{};
        stack.ss_sp = alternate_stack;
        stack.ss_size = size;
        ::sigaltstack(&stack, nullptr);
    }

    struct sigaction action
    {};
    action.sa_sigaction = crashHandler;
    // No further signals are blocked, so a different handled fault during the report enters
    // crashHandler again and meets the reporting_thread check.
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    for (int signal_number : HANDLED_SIGNALS)
        ::sigaction(signal_number, &action, nullptr);
}
