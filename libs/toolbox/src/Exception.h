#pragma once

#include <cstdint>
#include <ostream>
#include <sstream>
#include <string>
#include <type_traits>

// The one exception type of the program. Throw sites build the message with
// stream insertion; catch sites that pass it on prepend their own context with
// addHistory, so the text that reaches the top reads outermost place first and
// the original error last. Deliberately not polymorphic: subclasses differ only
// in how their message starts, so that catch sites can tell kinds apart.
class Exception
{
public:
    Exception();
    explicit Exception(const std::string& message);
    Exception(const Exception& other);
    Exception(Exception&& other) = default;
    Exception& operator=(const Exception& other);
    Exception& operator=(Exception&& other) = default;
    ~Exception() = default;

    // Appends the text form of a value exactly as a standard output stream
    // formats it. Used through the free operator<< below so that the type of a
    // subclass survives a `throw Sub(...) << x` expression.
    template<class T>
    void append(const T& value)
    {
        stream_ << value;
    }
    void append(std::ostream& (*manipulator)(std::ostream&)) { stream_ << manipulator; }
    void append(std::ios_base& (*manipulator)(std::ios_base&)) { stream_ << manipulator; }

    std::string getMessage() const;

    // Makes the message context + separator + old message.
    void addHistory(const std::string& context);

    // The text after the last separator: what the error said where it was thrown.
    std::string getOriginalMessage() const;

    // " ->\n\t\t\t": stands between context lines.
    static const std::string& separator();

private:
    std::ostringstream stream_;
};

namespace exception_detail
{
template<class E>
using IfException = std::enable_if_t<std::is_base_of<Exception, std::decay_t<E>>::value, int>;
}

// Insertion keeps the static type of the exception (and its value category), so
// `throw ParamNotFoundException(key) << " in " << file;` throws a ParamNotFoundException.
template<class E, class T, exception_detail::IfException<E> = 0>
E&& operator<<(E&& e, const T& value)
{
    e.append(value);
    return std::forward<E>(e);
}

template<class E, exception_detail::IfException<E> = 0>
E&& operator<<(E&& e, std::ostream& (*manipulator)(std::ostream&))
{
    e.append(manipulator);
    return std::forward<E>(e);
}

template<class E, exception_detail::IfException<E> = 0>
E&& operator<<(E&& e, std::ios_base& (*manipulator)(std::ios_base&))
{
    e.append(manipulator);
    return std::forward<E>(e);
}

// Writes the whole message, or "Undefined error" when it is empty.
std::ostream& operator<<(std::ostream& out, const Exception& e);

// A configuration parameter was read by a key that is not present.
class ParamNotFoundException : public Exception
{
public:
    explicit ParamNotFoundException(const std::string& message) : Exception(message) {}
};

// A configuration file holds an entry that cannot be read.
class MalformedEntryException : public Exception
{
public:
    MalformedEntryException() : Exception("MalformedEntryException") {}
};

// The text form of an array, vector or matrix has the wrong number of elements.
class WrongNumberOfElementsException : public Exception
{
public:
    WrongNumberOfElementsException() : Exception("WrongNumberOfElementsException") {}
};

// A token was requested from an exhausted tokenizer.
class NoMoreTokensException : public Exception
{
public:
    NoMoreTokensException() : Exception("NoMoreTokensException") {}
};

namespace input_handler
{
// The input handler was asked for a key binding that does not exist.
class KeyNotRegisteredException : public Exception
{
public:
    explicit KeyNotRegisteredException(const std::string& key) : Exception(key + " was not registered.") {}
};
} // namespace input_handler

namespace serializer
{
// A serializer stream cannot be opened, read or written.
class IoException : public Exception
{
public:
    explicit IoException(const std::string& message) : Exception(message) {}
};

// A tagged serializer stream holds a tag other than the expected one. Tags are
// shown as eight upper-case hexadecimal digits without prefix.
class InvalidTagException : public Exception
{
public:
    InvalidTagException(std::uint32_t expected, std::uint32_t read);
};
} // namespace serializer
