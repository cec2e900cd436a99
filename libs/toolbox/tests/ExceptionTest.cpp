/*
 * Checks how exception messages are built, extended with context and printed, and that a failed
 * assertion reports itself and lets the program go on. Text inserted with << goes to the end of a
 * message, while addHistory puts context in front, divided by a fixed separator. The original
 * message is found again by searching for that separator. Subclasses differ in their starting text
 * and must keep their type when thrown straight after an insertion.
 */
#include "Assert.h"
#include "Exception.h"

#include <gtest/gtest.h>

#include <iomanip>
#include <sstream>

namespace
{
// Has to equal the separator used by addHistory character for character, since whole messages are
// compared.
const std::string SEP = " ->\n\t\t\t";

std::string streamed(const Exception& e)
{
    std::ostringstream out;
    out << e;
    return out.str();
}
} // namespace

TEST(ExceptionTest, InsertionAppendsValuesAsAStreamFormatsThem)
{
    Exception e("value ");
    e << 42 << ' ' << 1.5f << ' ' << std::string("text") << ' ' << true;
    EXPECT_EQ(e.getMessage(), "value 42 1.5 text 1");

    const Exception copy(e);
    EXPECT_EQ(copy.getMessage(), e.getMessage());
    Exception more(copy);
    // Appending to a copy must leave its source unchanged, which the check on copy below confirms.
    more << "!";
    EXPECT_EQ(more.getMessage(), "value 42 1.5 text 1!");
    EXPECT_EQ(copy.getMessage(), "value 42 1.5 text 1");

    Exception assigned;
    assigned = more;
    // Insertion after an assignment must continue at the end of the assigned text, not overwrite
    // its start.
    assigned << "?";
    EXPECT_EQ(assigned.getMessage(), "value 42 1.5 text 1!?");
}

TEST(ExceptionTest, ContextIsPrependedOutermostFirst)
{
    Exception e("x");
    e.addHistory("a");
    e.addHistory("b");
    EXPECT_EQ(e.getMessage(), "b" + SEP + "a" + SEP + "x");
    EXPECT_EQ(e.getOriginalMessage(), "x");
    // Even with context in front, insertion extends the innermost message: "x" becomes "x more"
    // and the prefixes stay as they were.
    e << " more";
    EXPECT_EQ(e.getMessage(), "b" + SEP + "a" + SEP + "x more");
    EXPECT_EQ(streamed(e), e.getMessage());
}

TEST(ExceptionTest, InnermostMessageIsTheTextAfterTheLastSeparator)
{
    // The split goes by text alone, so a separator inside the constructor's argument counts like
    // one from addHistory, and one at the very end leaves an empty innermost message.
    const struct
    {
        std::string message;
        std::string innermost;
    } cases[] = {
        {"plain", "plain"},
        {"", ""},
        {"outer" + SEP + "inner", "inner"},
        {"thrown text with" + SEP + "a separator inside", "a separator inside"},
        {"ends with separator" + SEP, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Exception(c.message).getOriginalMessage(), c.innermost) << c.message;
}

TEST(ExceptionTest, EmptyMessagePrintsAsUndefinedError)
{
    EXPECT_EQ(streamed(Exception()), "Undefined error");
    EXPECT_EQ(streamed(Exception("")), "Undefined error");
    EXPECT_EQ(streamed(Exception("set")), "set");
}

TEST(ExceptionTest, SubclassesStartWithTheirTextAndKeepTheirTypeWhenThrown)
{
    const struct
    {
        // Storing by value slices each subclass down to Exception, so the text must be held in the
        // base. The tag case also fixes the number format: eight upper-case hex digits, so 0x2A
        // reads 0000002A.
        Exception e;
        std::string message;
    } cases[] = {
        {ParamNotFoundException("key"), "key"},
        {MalformedEntryException(), "MalformedEntryException"},
        {WrongNumberOfElementsException(), "WrongNumberOfElementsException"},
        {NoMoreTokensException(), "NoMoreTokensException"},
        {input_handler::KeyNotRegisteredException("Fire"), "Fire was not registered."},
        {serializer::IoException("io"), "io"},
        {serializer::InvalidTagException(0xF32F32FFu, 0x2Au),
         "Invalid tag encountered. Expected F32F32FF, read 0000002A"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.e.getMessage(), c.message);

    // A catch site that tells kinds apart must see the subclass after insertions.
    try
    {
        // A throw uses the static type of its expression, so << must return the subclass. If it
        // returned Exception&, a sliced base object would be thrown and the second handler would
        // catch it.
        throw ParamNotFoundException("No value for ") << "physics.gravity"
                                                      << " (" << 3 << ")";
    }
    catch (const ParamNotFoundException& e)
    {
        EXPECT_EQ(e.getMessage(), "No value for physics.gravity (3)");
    }
    catch (const Exception&)
    {
        FAIL() << "subclass lost in the throw expression";
    }

    EXPECT_THROW(throw WrongNumberOfElementsException() << " in x", WrongNumberOfElementsException);
}

TEST(ExceptionTest, StreamManipulatorsApplyToTheMessage)
{
    Exception e;
    // std::hex must still be in effect for the next insertion, turning 255 into "ff", and
    // std::endl adds the newline.
    e << std::hex << 255 << std::endl;
    EXPECT_EQ(e.getMessage(), "ff\n");
}

TEST(AssertTest, TrueConditionHasNoEffectFalseReportsAndContinues)
{
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // Any output from this true condition would come ahead of the expected text and break the
    // comparison with the start of stdout.
    assertionFailed(true, "1 == 1", 10, "file.cpp");
    // The macro reports its own line, so it must stay directly below this one.
    const int line = __LINE__ + 1;
    OMBREL_ASSERT(1 + 1 == 3);
    // Fetching the text also ends the capture, so failures reported by the checks below reach the
    // real streams.
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();

    const std::string expected = "Assertion failed: \"1 + 1 == 3\" at line " + std::to_string(line) +
                                 " in file " + std::string(__FILE__) + ".\n";
    EXPECT_EQ(out.substr(0, expected.size()), expected);
    // stderr may carry other text around the message, hence a search here instead of the
    // comparison from the start used for stdout.
    EXPECT_NE(err.find("Assertion"), std::string::npos);
    EXPECT_NE(err.find(expected), std::string::npos);
}
