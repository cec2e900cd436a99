#pragma once

#include <cstdint>
#include <exception>

// A processor exception (access violation, division by zero, ...) in the
// program's own terms: the code and description of the platform-neutral table
// below, whatever the operating system reported. Not an Exception: a catch of
// Exception does not catch it.
class Win32Exception : public std::exception
{
public:
    static constexpr std::uint32_t ACCESS_VIOLATION = 0xC0000005u;
    static constexpr std::uint32_t IN_PAGE_ERROR = 0xC0000006u;
    static constexpr std::uint32_t ILLEGAL_INSTRUCTION = 0xC000001Du;
    static constexpr std::uint32_t ARRAY_BOUNDS_EXCEEDED = 0xC000008Cu;
    static constexpr std::uint32_t FLT_DIVIDE_BY_ZERO = 0xC000008Eu;
    static constexpr std::uint32_t FLT_INEXACT_RESULT = 0xC000008Fu;
    static constexpr std::uint32_t FLT_INVALID_OPERATION = 0xC0000090u;
    static constexpr std::uint32_t FLT_OVERFLOW = 0xC0000091u;
    static constexpr std::uint32_t FLT_UNDERFLOW = 0xC0000093u;
    static constexpr std::uint32_t INT_DIVIDE_BY_ZERO = 0xC0000094u;
    static constexpr std::uint32_t INT_OVERFLOW = 0xC0000095u;
    static constexpr std::uint32_t STACK_OVERFLOW = 0xC00000FDu;

    // address: the code address at which the processor exception occurred.
    Win32Exception(std::uint32_t code, const void* address);
    Win32Exception(const Win32Exception& other) = default;
    Win32Exception& operator=(const Win32Exception& other) = default;
    ~Win32Exception() override = default;

    const char* what() const noexcept override { return description_; }
    std::uint32_t getCode() const { return code_; }
    const void* getAddress() const { return address_; }

    // The description of a code; "Undefined Win32 Exception" for unknown ones.
    // Safe to call from a signal handler.
    static const char* describe(std::uint32_t code) noexcept;

    // The code for a POSIX signal and its si_code. Safe in a signal handler.
    static std::uint32_t codeFromSignal(int signal_number, int signal_code) noexcept;

private:
    const char* description_; // static text, never owned
    const void* address_;
    std::uint32_t code_;
};
