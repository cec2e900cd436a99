/*
 * Converts the listed parameter types to text and back. Input runs from either fromString to
 * Reader<T>, whose specialisation picks the route: readScalar for numbers, readWords for strings,
 * parseArray for lists, the type's own operator>> for the rest. Output runs through the printValue
 * overloads, which hand lists to printArray, and that calls printValue again for each element, so
 * nested lists need no code of their own. Reader::read works on a bound variable, while
 * Reader::fromText builds a fresh value.
 */
#include "TextValue.h"

#include <cctype>
#include <type_traits>
#include <istream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "Color.h"
#include "Exception.h"
#include "Matrix.h"
#include "ParseArray.h"
#include "Vector.h"
#include "Vector2d.h"

namespace
{
// Declared without a definition, so getTypeName for a type that has no entry below fails to
// compile instead of returning a wrong name.
template<class T>
struct TypeName;
// The type is a single macro argument, so it must not contain a comma outside parentheses: the
// preprocessor would split it there.
#define OMBREL_TYPE_NAME(TYPE, NAME)                                                                         \
    template<>                                                                                               \
    struct TypeName<TYPE>                                                                                    \
    {                                                                                                        \
        static const char* get() { return NAME; }                                                            \
    };
OMBREL_TYPE_NAME(bool, "bool")
OMBREL_TYPE_NAME(int, "int")
OMBREL_TYPE_NAME(unsigned, "unsigned")
OMBREL_TYPE_NAME(float, "float")
OMBREL_TYPE_NAME(std::string, "string")
OMBREL_TYPE_NAME(std::vector<bool>, "vector<bool>")
OMBREL_TYPE_NAME(std::vector<float>, "vector<float>")
OMBREL_TYPE_NAME(std::vector<std::string>, "vector<string>")
OMBREL_TYPE_NAME(std::vector<unsigned>, "vector<unsigned>")
OMBREL_TYPE_NAME(std::vector<std::vector<std::string>>, "vector<vector<string> >")
OMBREL_TYPE_NAME(std::vector<std::vector<float>>, "vector<vector<float> >")
OMBREL_TYPE_NAME(std::vector<std::vector<unsigned>>, "vector<vector<unsigned> >")
OMBREL_TYPE_NAME(Vector, "Vector")
OMBREL_TYPE_NAME(Vector2d, "Vector2d")
OMBREL_TYPE_NAME(Color, "Color")
OMBREL_TYPE_NAME(Matrix, "Matrix")
#undef OMBREL_TYPE_NAME

[[noreturn]] void throwCannotParse() { throw Exception("Cannot parse input"); }

// One number in its standard formatted form, on its own: "12abc" and "1 2"
// are refused rather than read as 12 and 1, and an unsigned refuses a minus
// sign, which the standard extraction would wrap to a huge value. Trailing
// blanks up to the end of the line are consumed. The bool alphabetic flag
// stays off, so a bool is 0 or 1.
template<class T>
bool readScalar(std::istream& in, T& value)
{
    in >> std::ws;
    // peek looks at the sign without consuming it. std::is_unsigned is also true for bool, so "-1"
    // and even "-0" are refused for bool as well as for unsigned.
    if (std::is_unsigned<T>::value && in.peek() == '-')
        return false;
    // Extraction goes into a local because a failed >> may overwrite its target, with 0 for
    // instance; value is assigned only once the rest of the line has been checked.
    T read{};
    in >> read;
    if (in.fail() || in.bad())
        return false;
    // Peeking at a stream already at its end would set its fail state.
    while (!in.eof())
    {
        const int c = in.peek();
        // A line feed ends the check but stays in the stream, so a following read starts at it.
        // For "12 \n7" this call yields 12 and leaves "\n7".
        if (c == std::char_traits<char>::eof() || c == '\n')
            break;
        if (!std::isspace(c))
        {
            // The number itself was read without error, so the fail state is set by hand; the
            // stream then shows the refusal too, not only the return value.
            in.setstate(std::ios::failbit);
            return false;
        }
        in.get();
    }
    value = read;
    return true;
}

// Words joined by single blanks; leading, trailing and repeated whitespace go.
void readWords(std::istream& in, std::string& value)
{
    std::string result;
    std::string word;
    // The loop ends when an extraction finds no further word, so the stream comes back with its
    // fail state set even after a good read. Line feeds count as blanks here: "  a \n b " gives "a
    // b", and blank input gives an empty string.
    while (in >> word)
    {
        if (!result.empty())
            result += ' ';
        result += word;
    }
    value.swap(result);
}

// These overloads must stay above printArray: for standard types, argument-dependent lookup does
// not search this namespace, so only overloads declared before that template are found by its
// call.
template<class T>
void printValue(std::ostream& out, const T& value)
{
    out << value;
}
// Writes a digit whatever the stream's boolalpha flag says, which is the form readScalar accepts.
void printValue(std::ostream& out, bool value) { out << (value ? "1" : "0"); }
template<class T>
void printValue(std::ostream& out, const std::vector<T>& values)
{
    printArray(out, values);
}

// Reads into a copy and assigns only on success, so that a refused text
// leaves the variable as it was.
template<class T>
struct Reader
{
    // Vector, Vector2d, Color, Matrix: their own text input.
    static void read(std::istream& in, T& target)
    {
        T value = target;
        in >> value;
        if (in.fail() || in.bad())
            throwCannotParse();
        target = value;
    }
    static T fromText(const std::string& text)
    {
        std::istringstream in(text);
        T value;
        in >> value;
        return value;
    }
};

// The four number types inherit both functions from here, so a console variable and a free
// fromString refuse the same texts.
template<class T>
struct ScalarReader
{
    static void read(std::istream& in, T& target)
    {
        if (!readScalar(in, target))
            throwCannotParse();
    }
    static T fromText(const std::string& text)
    {
        std::istringstream in(text);
        T value{};
        read(in, value);
        return value;
    }
};
template<>
struct Reader<bool> : ScalarReader<bool>
{};
template<>
struct Reader<int> : ScalarReader<int>
{};
template<>
struct Reader<unsigned> : ScalarReader<unsigned>
{};
template<>
struct Reader<float> : ScalarReader<float>
{};

template<>
struct Reader<std::string>
{
    // Has no failure check, unlike the other readers: any text is a valid string, and readWords
    // leaves the fail state set in the normal case.
    static void read(std::istream& in, std::string& target) { readWords(in, target); }
    static std::string fromText(const std::string& text)
    {
        std::istringstream in(text);
        std::string value;
        readWords(in, value);
        return value;
    }
};

template<class E>
struct Reader<std::vector<E>>
{
    // The bound list's length is the least number of elements the text must
    // hold: a console variable of three elements takes three or more.
    static void read(std::istream& in, std::vector<E>& target)
    {
        std::vector<E> value = target;
        parseArray(in, value);
        // A fail state together with the end of the input is accepted, since reading up to the end
        // can set both. A failure with text still left, or a broken stream, is refused.
        if (in.bad() || (in.fail() && !in.eof()))
            throwCannotParse();
        target.swap(value);
    }
    static std::vector<E> fromText(const std::string& text)
    {
        std::istringstream in(text);
        // Starts empty, so parseArray gets no minimum length from it, in contrast to read, which
        // passes a copy of the bound list.
        std::vector<E> value;
        parseArray(in, value);
        return value;
    }
};
} // namespace

template<class T>
std::istream& TextValuePointer<T>::fromString(std::istream& in)
{
    try
    {
        Reader<T>::read(in, *pointer_);
    }
    catch (WrongNumberOfElementsException& e)
    {
        // The parser does not get the variable's name, so it is added here. Catching by reference
        // and rethrowing with a bare throw passes on the same exception object, including the
        // added text.
        e << "Wrong number of array elements specified for " << name_ << ".\n";
        throw;
    }
    return in;
}

template<class T>
std::ostream& TextValuePointer<T>::print(std::ostream& out) const
{
    printValue(out, *pointer_);
    return out;
}

template<class T>
std::string getTypeName()
{
    return TypeName<T>::get();
}

template<class T>
T fromString(const std::string& text)
{
    return Reader<T>::fromText(text);
}

template<class T>
std::string toString(const T& value)
{
    // A new stream has the default precision of six significant digits, so 0.1234567f becomes
    // "0.123457" and need not read back as exactly the same float.
    std::ostringstream out;
    printValue(out, value);
    return out.str();
}

// The separator goes before every element but the first: {{1, 2}, {3}} prints as "[[1;2];[3]]" and
// an empty list as "[]".
template<class T>
std::ostream& printArray(std::ostream& out, const std::vector<T>& values)
{
    out << '[';
    for (std::size_t i = 0; i < values.size(); ++i)
    {
        if (i != 0)
            out << ';';
        // The cast gives printValue a plain T. Without it, a standard library whose const
        // vector<bool> returns a proxy object could select the generic overload instead of the
        // bool one.
        printValue(out, static_cast<const T&>(values[i]));
    }
    out << ']';
    return out;
}

// The template bodies are in this source file, so other sources can link only against the types
// instantiated here. A new parameter type needs a line below, a TypeName entry and a Reader that
// can read it.
#define OMBREL_INSTANTIATE(TYPE)                                                                             \
    template class TextValuePointer<TYPE>;                                                                   \
    template std::string getTypeName<TYPE>();                                                                \
    template TYPE fromString<TYPE>(const std::string&);                                                      \
    template std::string toString<TYPE>(const TYPE&);
OMBREL_INSTANTIATE(bool)
OMBREL_INSTANTIATE(int)
OMBREL_INSTANTIATE(unsigned)
OMBREL_INSTANTIATE(float)
OMBREL_INSTANTIATE(std::string)
OMBREL_INSTANTIATE(std::vector<bool>)
OMBREL_INSTANTIATE(std::vector<float>)
OMBREL_INSTANTIATE(std::vector<std::string>)
OMBREL_INSTANTIATE(std::vector<unsigned>)
OMBREL_INSTANTIATE(std::vector<std::vector<std::string>>)
OMBREL_INSTANTIATE(std::vector<std::vector<float>>)
OMBREL_INSTANTIATE(std::vector<std::vector<unsigned>>)
OMBREL_INSTANTIATE(Vector)
OMBREL_INSTANTIATE(Vector2d)
OMBREL_INSTANTIATE(Color)
OMBREL_INSTANTIATE(Matrix)
#undef OMBREL_INSTANTIATE

#define OMBREL_INSTANTIATE_ARRAY(TYPE)                                                                       \
    template std::ostream& printArray<TYPE>(std::ostream&, const std::vector<TYPE>&);
OMBREL_INSTANTIATE_ARRAY(bool)
OMBREL_INSTANTIATE_ARRAY(float)
OMBREL_INSTANTIATE_ARRAY(unsigned)
OMBREL_INSTANTIATE_ARRAY(std::string)
OMBREL_INSTANTIATE_ARRAY(std::vector<bool>)
OMBREL_INSTANTIATE_ARRAY(std::vector<float>)
OMBREL_INSTANTIATE_ARRAY(std::vector<unsigned>)
OMBREL_INSTANTIATE_ARRAY(std::vector<std::string>)
#undef OMBREL_INSTANTIATE_ARRAY
