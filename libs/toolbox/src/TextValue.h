#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

class Vector;
class Vector2d;
class Color;
class Matrix;

// A named reference to a variable of one of the sixteen parameter types,
// together with the variable's text form. Console variables and watched
// variables are TextValues; the variable is never owned and must outlive every
// TextValue bound to it.
class TextValue
{
public:
    explicit TextValue(std::string name) : name_(std::move(name)) {}
    virtual ~TextValue() = default;

    // A second TextValue with the same name, bound to the same variable.
    virtual std::unique_ptr<TextValue> clone() const = 0;
    // Reads a new value for the bound variable. Throws Exception on text that
    // does not read as the type; the variable is then left as it was.
    virtual std::istream& fromString(std::istream& in) = 0;
    virtual std::ostream& print(std::ostream& out) const = 0;
    virtual void* getPointer() const = 0;

    const std::string& getName() const { return name_; }

protected:
    std::string name_;
};

// The one concrete TextValue. Its reading and printing exist for the sixteen
// parameter types only: bool, int, unsigned, float, std::string, the seven
// std::vector types below, Vector, Vector2d, Color and Matrix.
template<class T>
class TextValuePointer : public TextValue
{
public:
    TextValuePointer(std::string name, T* pointer) : TextValue(std::move(name)), pointer_(pointer) {}

    std::unique_ptr<TextValue> clone() const override
    {
        return std::unique_ptr<TextValue>(new TextValuePointer<T>(name_, pointer_));
    }
    std::istream& fromString(std::istream& in) override;
    std::ostream& print(std::ostream& out) const override;
    void* getPointer() const override { return pointer_; }

private:
    T* pointer_;
};

// The name of a parameter type as parameter files spell it in their "type"
// attribute ("vector<vector<float> >" with one blank before the last bracket).
template<class T>
std::string getTypeName();

// Reads a value of T from the text with the same text forms as TextValue.
// Throws Exception when the text does not read as T; lists accept any length.
template<class T>
T fromString(const std::string& text);

// The text that TextValuePointer<T>::print writes for the value.
template<class T>
std::string toString(const T& value);

// "[" elements separated by ";" "]", each element in its own text form, inner
// lists again as arrays; no blanks are added. An element text that itself holds
// ";", "[" or "]" does not read back as one element.
template<class T>
std::ostream& printArray(std::ostream& out, const std::vector<T>& values);
