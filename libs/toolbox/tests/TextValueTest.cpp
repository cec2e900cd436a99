/*
 * Checks the conversion between text and typed values in both forms: the free functions fromString
 * and toString, and TextValuePointer, which binds a name to an existing variable and reads or
 * prints it in place. Tables of type name, input and expected output run through roundTrip, which
 * picks the matching template instance at run time. The later tests use readInto and printed to
 * check what a bound variable holds after a good or a refused text. The rule throughout is that a
 * refused text leaves the variable as it was.
 */
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Color.h"
#include "Exception.h"
#include "ThrownMessage.h"
#include "Matrix.h"
#include "TextValue.h"
#include "Vector.h"
#include "Vector2d.h"

namespace
{
using StringList = std::vector<std::string>;
using FloatList = std::vector<float>;
using UnsignedList = std::vector<unsigned>;

// Gives every type the same signature, so that the instances fit in one map of function pointers.
template<class T>
std::string readAndPrint(const std::string& text)
{
    return toString(fromString<T>(text));
}

// Text -> value -> text through the free conversions, chosen by type name.
std::string roundTrip(const std::string& typeName, const std::string& text)
{
    // The keys use the spelling of getTypeName, including the blank in "> >". A type used in a
    // table below needs an entry here.
    static const std::map<std::string, std::string (*)(const std::string&)> byName = {
        {"bool", &readAndPrint<bool>},
        {"int", &readAndPrint<int>},
        {"unsigned", &readAndPrint<unsigned>},
        {"float", &readAndPrint<float>},
        {"string", &readAndPrint<std::string>},
        {"vector<bool>", &readAndPrint<std::vector<bool>>},
        {"vector<float>", &readAndPrint<FloatList>},
        {"vector<string>", &readAndPrint<StringList>},
        {"vector<unsigned>", &readAndPrint<UnsignedList>},
        {"vector<vector<string> >", &readAndPrint<std::vector<StringList>>},
        {"vector<vector<float> >", &readAndPrint<std::vector<FloatList>>},
        {"vector<vector<unsigned> >", &readAndPrint<std::vector<UnsignedList>>},
        {"Vector", &readAndPrint<Vector>},
        {"Vector2d", &readAndPrint<Vector2d>},
        {"Color", &readAndPrint<Color>},
        {"Matrix", &readAndPrint<Matrix>},
    };
    // A type name missing from the map makes at throw std::out_of_range.
    return byName.at(typeName)(text);
}

// Prints through the bound form. The name "v" does not show up in the result, only the value does.
template<class T>
std::string printed(T& variable)
{
    std::ostringstream out;
    TextValuePointer<T>("v", &variable).print(out);
    return out.str();
}

// Reads into the caller's variable directly. Exceptions pass through, so callers can check both
// the message and what the variable holds afterwards.
template<class T>
void readInto(T& variable, const std::string& text)
{
    std::istringstream in(text);
    TextValuePointer<T>("v", &variable).fromString(in);
}
} // namespace

TEST(TextValueTest, TypeNamesAreTheFileSpellings)
{
    const std::vector<std::string> names = {
        getTypeName<bool>(),
        getTypeName<int>(),
        getTypeName<unsigned>(),
        getTypeName<float>(),
        getTypeName<std::string>(),
        getTypeName<std::vector<bool>>(),
        getTypeName<FloatList>(),
        getTypeName<StringList>(),
        getTypeName<UnsignedList>(),
        getTypeName<std::vector<StringList>>(),
        getTypeName<std::vector<FloatList>>(),
        getTypeName<std::vector<UnsignedList>>(),
        getTypeName<Vector>(),
        getTypeName<Vector2d>(),
        getTypeName<Color>(),
        getTypeName<Matrix>(),
    };
    // Same order as the list above, since the vectors are compared element by element. The blank
    // between two closing brackets is part of the name.
    const std::vector<std::string> expected = {
        "bool",
        "int",
        "unsigned",
        "float",
        "string",
        "vector<bool>",
        "vector<float>",
        "vector<string>",
        "vector<unsigned>",
        "vector<vector<string> >",
        "vector<vector<float> >",
        "vector<vector<unsigned> >",
        "Vector",
        "Vector2d",
        "Color",
        "Matrix",
    };
    EXPECT_EQ(expected, names);
}

TEST(TextValueTest, TextToValueToTextForAllTypes)
{
    struct Case
    {
        const char* type;
        const char* text;
        const char* printed;
    };
    // The printed column shows the normal form: blanks around elements go, runs of blanks in a
    // string shrink to one, round brackets become square and empty list elements vanish, so
    // "[a;;b]" gives "[a;b]". Floats keep six significant digits: 1234567 prints as 1.23457e+06.
    // The integer rows include the largest 32-bit values.
    const Case cases[] = {
        {"bool", "1", "1"},
        {"bool", " 0 ", "0"},
        {"int", "-42", "-42"},
        {"int", "2147483647", "2147483647"},
        {"unsigned", "4294967295", "4294967295"},
        {"float", "0.1", "0.1"},
        {"float", "1234567", "1.23457e+06"},
        {"float", "0.12345678", "0.123457"},
        {"float", "2.5e-7", "2.5e-07"},
        {"string", "  two   words  ", "two words"},
        {"string", "   ", ""},
        {"string", "a;b[c]", "a;b[c]"},
        {"vector<bool>", "[1;0;1]", "[1;0;1]"},
        {"vector<float>", "[]", "[]"},
        {"vector<float>", "(1;2)", "[1;2]"},
        {"vector<float>", "  [ 1.5 ; -2 ]  ", "[1.5;-2]"},
        {"vector<string>", "[a b ; c]", "[a b;c]"},
        {"vector<string>", "[a;;b]", "[a;b]"},
        {"vector<string>", "[]", "[]"},
        {"vector<unsigned>", "[1;2;3]", "[1;2;3]"},
        {"vector<vector<string> >", "[[a b;c];[d]]", "[[a b;c];[d]]"},
        {"vector<vector<float> >", "[[1;2];[3]]", "[[1;2];[3]]"},
        {"vector<vector<unsigned> >", "[[1];[]]", "[[1];[]]"},
        {"Vector", "[1;0.5;-2]", "[1;0.5;-2]"},
        {"Vector", "( 1 ; 2 ; 3 )", "[1;2;3]"},
        {"Vector2d", "[3;4]", "     [3;4]"},
    };
    for (const Case& c : cases)
    {
        std::string result;
        // Catching the error here lets the loop go on to the next row and report the message next
        // to the failing input. The result then stays empty.
        const std::string message = thrownMessage([&] { result = roundTrip(c.type, c.text); });
        EXPECT_EQ("(nothing thrown)", message) << c.type << " from " << c.text;
        EXPECT_EQ(c.printed, result) << c.type << " from " << c.text;
    }
}

TEST(TextValueTest, MathTypesReadBackWhatTheyPrint)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Vector", "[1;0.5;-2]"},
        {"Vector2d", "[3;-4.25]"},
        {"Color", "[1;0;0.5]"},
        {"Color", "[1;0;0.5;0.25]"},
        {"Matrix", "[[1;2;3];[4;5;6];[7;8;9];[10;11;12]]"},
    };
    for (const auto& c : cases)
    {
        // Compares the second print with the first, not with the input, because printing may add
        // padding, as Vector2d does.
        const std::string once = roundTrip(c.first, c.second);
        EXPECT_EQ(once, roundTrip(c.first, once)) << c.first << " from " << c.second;
    }
    // Equal prints alone do not prove that the numbers landed in the right components, so one
    // colour is compared with a value built directly.
    const Color color = fromString<Color>("[1;0;0.5;0.25]");
    EXPECT_EQ(Color(1.0f, 0.0f, 0.5f, 0.25f), color);
    const Matrix m = fromString<Matrix>(toString(fromString<Matrix>("[[1;2;3];[4;5;6];[7;8;9];[10;11;12]]")));
    EXPECT_EQ(toString(m), roundTrip("Matrix", "[[1;2;3];[4;5;6];[7;8;9];[10;11;12]]"));
}

TEST(TextValueTest, RefusedTextsNameTheFault)
{
    struct Case
    {
        const char* type;
        const char* text;
        const char* message;
    };
    // Most of the scalar rows begin with something readable, so stopping at the first bad
    // character is not enough. 99999999999 exceeds a 32-bit int and 1e50 exceeds a float. A plain
    // stream read would take "-1" as an unsigned and wrap it to 4294967295. In "[[1;2];3]" the
    // second element is not a list itself.
    const Case cases[] = {
        {"int", "12abc", "Cannot parse input"},
        {"int", "1 2", "Cannot parse input"},
        {"int", "99999999999", "Cannot parse input"},
        {"unsigned", "-1", "Cannot parse input"},
        {"float", "", "Cannot parse input"},
        {"float", "1.5.2", "Cannot parse input"},
        {"float", "1e50", "Cannot parse input"},
        {"bool", "true", "Cannot parse input"},
        {"bool", "2", "Cannot parse input"},
        {"vector<float>", "x", "Bad format in array"},
        {"vector<float>", "", "Bad format in array"},
        {"vector<vector<float> >", "[[1;2];3]", "Bad format in array"},
        {"Vector", "[1;2]", "Invalid number of elements for vector."},
    };
    for (const Case& c : cases)
    {
        const std::string message = thrownMessage([&] { roundTrip(c.type, c.text); });
        // Searches for the expected text inside the message, so a message may carry more detail
        // around it.
        EXPECT_NE(std::string::npos, message.find(c.message))
            << c.type << " from '" << c.text << "': " << message;
    }
}

TEST(TextValueTest, ScalarVariablesReadStrictlyAndKeepTheirValueOnFailure)
{
    bool flag = false;
    readInto(flag, "1");
    EXPECT_TRUE(flag);
    EXPECT_EQ("1", printed(flag));
    EXPECT_EQ("Cannot parse input", thrownMessage([&] { readInto(flag, "true"); }));
    EXPECT_TRUE(flag);

    int count = 7;
    // "12abc" starts with a valid number. That count stays 7 shows the variable is assigned only
    // after the whole text has been accepted.
    EXPECT_EQ("Cannot parse input", thrownMessage([&] { readInto(count, "12abc"); }));
    EXPECT_EQ(7, count);
    // The console hands over its words with a trailing blank.
    readInto(count, " -12 ");
    EXPECT_EQ(-12, count);

    unsigned size = 3;
    // The value must remain 3 and not become the wrapped 4294967295.
    EXPECT_EQ("Cannot parse input", thrownMessage([&] { readInto(size, "-1"); }));
    EXPECT_EQ(3u, size);

    float f = 0.1f;
    EXPECT_EQ("0.1", printed(f));
}

TEST(TextValueTest, ScalarReadAtEndOfTextLeavesTheStreamGood)
{
    int value = 0;
    std::istringstream in("5");
    TextValuePointer<int>("v", &value).fromString(in);
    EXPECT_EQ(5, value);
    // Reading "5" reaches the end of the text, which may set the end flag. fail() ignores that
    // flag, so this demands only that the look for leftover characters does not leave the stream
    // in error.
    EXPECT_FALSE(in.fail());
}

TEST(TextValueTest, StringVariableJoinsWords)
{
    std::string s = "old";
    readInto(s, "  a   b  ");
    EXPECT_EQ("a b", s);
    // Blank text is a valid, empty string and replaces the old value, whereas a float refuses
    // empty text.
    readInto(s, "   ");
    EXPECT_EQ("", s);
}

TEST(TextValueTest, ListVariableDemandsItsLengthAndGrows)
{
    // The current length is a minimum: three elements accept a list of four and grow, while the
    // next test shows two being refused.
    FloatList v = {0, 0, 0};
    readInto(v, "[1;2;3;4]");
    EXPECT_EQ((FloatList{1, 2, 3, 4}), v);

    FloatList three = {0, 0, 0};
    readInto(three, "[9;8;7]");
    EXPECT_EQ((FloatList{9, 8, 7}), three);

    // An empty variable has a minimum of zero, so "[]" is accepted here although it is refused for
    // a list of three.
    FloatList empty;
    readInto(empty, "[]");
    EXPECT_TRUE(empty.empty());
}

TEST(TextValueTest, ShortListIsRefusedWithTheVariableNameAndChangesNothing)
{
    FloatList v = {5, 6, 7};
    std::istringstream in("[1;2]");
    TextValuePointer<FloatList> value("v", &v);
    try
    {
        value.fromString(in);
        // FAIL returns from the test, so the checks after the try block run only if the exception
        // was caught.
        FAIL() << "no exception";
    }
    catch (const WrongNumberOfElementsException& e)
    {
        // The text starts with the exception's type name, directly joined to the message, and ends
        // with a line feed.
        EXPECT_EQ("WrongNumberOfElementsExceptionWrong number of array elements specified for v.\n",
                  e.getMessage());
    }
    EXPECT_EQ((FloatList{5, 6, 7}), v);

    // A new stream is needed since the first has been read. "[]" is well formed, so it is the
    // count of zero that is refused.
    std::istringstream none("[]");
    EXPECT_THROW(value.fromString(none), WrongNumberOfElementsException);
    EXPECT_EQ((FloatList{5, 6, 7}), v);
}

TEST(TextValueTest, FailedMathReadLeavesTheVariable)
{
    Vector v(1, 2, 3);
    EXPECT_EQ("Invalid number of elements for vector.", thrownMessage([&] { readInto(v, "[4;5]"); }));
    EXPECT_EQ(Vector(1, 2, 3), v);
    readInto(v, "[4;5;6]");
    EXPECT_EQ(Vector(4, 5, 6), v);

    Matrix m;
    const std::string before = toString(m);
    // Two rows are given where the matrix texts above have four. Only the fact that something is
    // thrown is checked, not its wording.
    EXPECT_NE("(nothing thrown)", thrownMessage([&] { readInto(m, "[[1;2;3];[4;5;6]]"); }));
    EXPECT_EQ(before, toString(m));
}

TEST(TextValueTest, CloneBindsTheSameVariable)
{
    std::vector<bool> flags = {true, false};
    TextValuePointer<std::vector<bool>> original("flags", &flags);
    const std::unique_ptr<TextValue> copy = original.clone();
    EXPECT_EQ("flags", copy->getName());
    // The clone holds the address of the same vector, not a copy of its content. Reading through
    // the clone therefore shows up when the original prints, here with the list grown from two to
    // three flags.
    EXPECT_EQ(&flags, copy->getPointer());
    std::istringstream in("[0;1;1]");
    copy->fromString(in);
    std::ostringstream out;
    original.print(out);
    EXPECT_EQ("[0;1;1]", out.str());
}

TEST(TextValueTest, PrintArrayWritesNoBlanks)
{
    std::ostringstream out;
    printArray(out, StringList{"a b", "c"});
    EXPECT_EQ("[a b;c]", out.str());
    std::ostringstream nested;
    // An empty inner list keeps its place as "[]", unlike an empty element in the input, which is
    // dropped.
    printArray(nested, std::vector<UnsignedList>{{1, 2}, {}, {3}});
    EXPECT_EQ("[[1;2];[];[3]]", nested.str());
}
