/*
 * Puts callables of different shapes behind one interface, so that code holding a base reference
 * can run a command or ask for its completions with a list of words. The text returned by execute
 * is the command's answer. One kind hands the words to its callable unchanged; the other checks
 * that there are none before it calls.
 */
#pragma once

#include <functional>
#include <string>
#include <vector>

// A function registered with the Console, under its (possibly suffixed) name.
// The two kinds below are small and used by the console only, so they share
// this header.
class RegisteredConsoleFun
{
public:
    explicit RegisteredConsoleFun(std::string name) : name_(std::move(name)) {}
    // Virtual, so that deleting through a base pointer also destroys the derived class's callables
    // and whatever they captured.
    virtual ~RegisteredConsoleFun() = default;

    virtual std::string execute(const std::vector<std::string>& args) = 0;
    virtual std::vector<std::string> complete(const std::vector<std::string>& args) = 0;

    const std::string& getName() const { return name_; }

private:
    std::string name_;
};

class RegisteredConsoleFunWithArgs : public RegisteredConsoleFun
{
public:
    using Function = std::function<std::string(const std::vector<std::string>&)>;
    using Completion = std::function<std::vector<std::string>(const std::vector<std::string>&)>;

    RegisteredConsoleFunWithArgs(std::string name, Function function, Completion completion)
        : RegisteredConsoleFun(std::move(name)), function_(std::move(function)),
          completion_(std::move(completion))
    {}

    std::string execute(const std::vector<std::string>& args) override { return function_(args); }
    std::vector<std::string> complete(const std::vector<std::string>& args) override
    {
        // Calling an empty std::function throws std::bad_function_call, so a command registered
        // without a completion offers an empty list instead.
        return completion_ ? completion_(args) : std::vector<std::string>();
    }

private:
    Function function_;
    Completion completion_;
};

// Declared but not defined: creating an object for an R other than void fails to compile.
template<class R>
class RegisteredConsoleFunWithoutArgs;

// A command that takes no words and answers nothing.
template<>
class RegisteredConsoleFunWithoutArgs<void> : public RegisteredConsoleFun
{
public:
    RegisteredConsoleFunWithoutArgs(std::string name, std::function<void()> function)
        : RegisteredConsoleFun(std::move(name)), function_(std::move(function))
    {}

    std::string execute(const std::vector<std::string>& args) override
    {
        // With args {"x"} the message is returned and function_ does not run.
        if (!args.empty())
        {
            return "Function takes no arguments";
        }
        function_();
        return std::string();
    }
    std::vector<std::string> complete(const std::vector<std::string>&) override { return {}; }

private:
    std::function<void()> function_;
};
