#pragma once

#include <string>

// Splits one line of text at a single-character delimiter. Runs of delimiters
// and blanks between tokens count as one separator, so no token is empty.
// Every token taken is cut from the front of the remaining text.
class Tokenizer
{
public:
    Tokenizer(const std::string& text, char delimiter);
    virtual ~Tokenizer() = default;

    // Throws NoMoreTokensException when nothing is left.
    std::string getNextToken();
    bool isEmpty() const { return remainder_.empty(); }
    std::string getRemainder() const { return remainder_; }

private:
    void stripDelimiters();

    std::string remainder_;
    std::string delimiter_;
};
