#include "ParseArray.h"

#include "StringHelpers.h"
#include "Tokenizer.h"

std::vector<std::string> splitArrayLine(std::istream& in)
{
    std::string line;
    std::getline(in, line);
    trimWhitespace(line);
    if (line.size() < 2)
        throw Exception("Bad format in array");

    // The first and last characters stand for the brackets; any pair of
    // delimiters is accepted, so "(1;2)" reads like "[1;2]".
    Tokenizer tokenizer(line.substr(1, line.size() - 2), ';');
    std::vector<std::string> elements;
    std::string pending;
    int depth = 0;
    while (!tokenizer.isEmpty())
    {
        std::string token = tokenizer.getNextToken();
        trimWhitespace(token);
        pending += token;
        const bool opens = token.find('[') != std::string::npos;
        const bool closes = token.find(']') != std::string::npos;
        if (opens)
        {
            ++depth;
            if (!closes)
            {
                pending += ';';
                continue;
            }
        }
        if (closes)
            --depth;
        if (depth != 0)
        {
            pending += ';';
            continue;
        }
        elements.push_back(pending);
        pending.clear();
    }
    // An element whose brackets never balance would otherwise vanish without a
    // word and shorten the list.
    if (!pending.empty() || depth != 0)
        throw Exception("Unbalanced brackets in array \"") << line << "\"";
    return elements;
}

bool readArrayElement(const std::string& text, std::string& value)
{
    std::istringstream s(text);
    std::string result;
    std::string word;
    while (s >> word)
    {
        if (!result.empty())
            result += ' ';
        result += word;
    }
    value.swap(result);
    return true;
}
