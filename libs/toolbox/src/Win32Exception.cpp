/*
 * Translates processor exceptions in two steps: codeFromSignal maps a POSIX signal to a code of
 * the table, and describe maps a code to static text. Both only switch over constants, without
 * allocating or locking, so that a signal handler can use them.
 */
#include "Win32Exception.h"

#include <csignal>

// Stores a pointer to a string literal, so copying the exception allocates nothing.
Win32Exception::Win32Exception(std::uint32_t code, const void* address)
    : description_(describe(code)), address_(address), code_(code)
{}

const char* Win32Exception::describe(std::uint32_t code) noexcept
{
    switch (code)
    {
    case ACCESS_VIOLATION:
        return "Access violation";
    case IN_PAGE_ERROR:
        return "Memory page error";
    case ILLEGAL_INSTRUCTION:
        return "Illegal instruction";
    case ARRAY_BOUNDS_EXCEEDED:
        return "Array bounds exceeded";
    case FLT_DIVIDE_BY_ZERO:
        return "Division by zero";
    case INT_DIVIDE_BY_ZERO:
        return "Division by zero";
    case STACK_OVERFLOW:
        return "Stack overflow";
    // Also reached by table codes that have no text of their own, such as INT_OVERFLOW.
    default:
        return "Undefined Win32 Exception";
    }
}

std::uint32_t Win32Exception::codeFromSignal(int signal_number, int signal_code) noexcept
{
    switch (signal_number)
    {
    case SIGSEGV:
        // A stack overflow reported as SIGSEGV gets this code too; STACK_OVERFLOW is never
        // returned here.
        return ACCESS_VIOLATION;
    case SIGBUS:
        return IN_PAGE_ERROR;
    case SIGILL:
        return ILLEGAL_INSTRUCTION;
    case SIGFPE:
        switch (signal_code)
        {
        case FPE_INTDIV:
            return INT_DIVIDE_BY_ZERO;
        case FPE_INTOVF:
            return INT_OVERFLOW;
        case FPE_FLTDIV:
            return FLT_DIVIDE_BY_ZERO;
        case FPE_FLTOVF:
            return FLT_OVERFLOW;
        case FPE_FLTUND:
            return FLT_UNDERFLOW;
        case FPE_FLTRES:
            return FLT_INEXACT_RESULT;
        case FPE_FLTINV:
            return FLT_INVALID_OPERATION;
        case FPE_FLTSUB:
            return ARRAY_BOUNDS_EXCEEDED;
        default:
            return 0;
        }
    default:
        // 0 stands for no matching code; describe turns it into the default text.
        return 0;
    }
}
