#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <loki/Singleton.h>

#include "Observable.h"
#include "TextValue.h"

class RegisteredFpGroup;
class RegisteredConsoleFun;

using ConsoleArguments = std::vector<std::string>;
// Receives the words after the command name and answers the text to show.
// Wrong use is answered with a text, not an exception.
using ConsoleFunction = std::function<std::string(const ConsoleArguments&)>;
// Receives the words typed after the command name and answers candidates.
using ConsoleCompletion = std::function<std::vector<std::string>(const ConsoleArguments&)>;
using ConsoleOutputCallback = std::function<void(const std::string&)>;

// Completion for functions that have nothing to offer.
std::vector<std::string> emptyCompletionList(const ConsoleArguments& args);

// The process-wide command interpreter. Objects register named functions and
// variables here; the console window, the server console and the remote
// console feed text lines into executeCommand. Every registration puts a handle
// into the caller's group, so that the caller's destructor removes it.
//
// Fires event 0 with a pointer to the caught Exception when a function throws.
class Console : public Observable
{
public:
    Console();
    ~Console() override;

    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    // Created on first use, destroyed at exit after the log and the
    // parameters. Access after destruction throws std::logic_error.
    static Console& instance();

    // A taken name gets the first free suffix "(1)", "(2)", ...
    void addFunction(const std::string& name, ConsoleFunction function, ConsoleCompletion completion,
                     RegisteredFpGroup& group);
    // Registered under the name as given, even when it is taken already.
    void addFunctionWithoutArgs(const std::string& name, std::function<void()> function,
                                RegisteredFpGroup& group);
    // The variable must outlive its registration. A taken name gets a suffix
    // as for addFunction.
    template<class T>
    void addVariable(const std::string& name, T* variable, RegisteredFpGroup& group);

    void removeFunction(const std::string& name);
    void removeVariable(const std::string& name);

    // For registrations that live as long as the console.
    RegisteredFpGroup& getGlobalFpGroup() { return *global_group_; }

    std::string executeCommand(const std::string& line);
    // Completes line in place and answers the candidates to show.
    std::vector<std::string> autoComplete(std::string& line);
    std::string getPreviousCommand();
    std::string getNextCommand();

    // Hands text to the output callback; the log calls it for every piece.
    void print(const std::string& text);
    // An empty callback restores the default, which discards the text.
    void setOutputCallback(ConsoleOutputCallback callback);

    // Index of the first entry with exactly that name, or -1.
    int findFunction(const std::string& name) const;
    int findVariable(const std::string& name) const;
    // Indices of the variables whose names begin with prefix, in registration order.
    std::vector<size_t> findVariablesWithPrefix(const std::string& prefix) const;

    // Completion of variable names used by "set", "show" and "plot".
    std::vector<std::string> completeVariableName(const ConsoleArguments& args) const;
    // Extends partial by the continuation that all candidates share; with a
    // single candidate by all of it and a blank.
    static void completeCommonPrefix(std::string& partial, const std::vector<std::string>& candidates);

    // Which variables are graphed, saved as blank-separated names.
    void storeState(const std::string& fileName) const;
    void restoreState(const std::string& fileName);

    // The line with every word after the first word that names a password
    // ("passwd", "rcon_password", ...) replaced by "***", for the history and
    // the log.
    static std::string maskSecrets(const std::string& line);
    static bool isSecretName(const std::string& word);

    const std::vector<std::string>& getHistory() const { return history_; }

private:
    struct VariableEntry;

    std::string makeUniqueFunctionName(const std::string& name) const;
    std::string makeUniqueVariableName(const std::string& name) const;
    void addVariableValue(const std::string& uniqueName, std::unique_ptr<TextValue> value,
                          RegisteredFpGroup& group);

    std::string showCommand(const ConsoleArguments& args);
    std::string setCommand(const ConsoleArguments& args);
    std::string plotCommand(const ConsoleArguments& args);

    // Lets handles outlive the console without reaching freed memory; the
    // deleter does nothing because the console owns itself. Declared first so
    // that it is released last.
    std::shared_ptr<Console> self_;
    std::vector<std::string> history_;
    int history_index_ = 0;
    std::vector<std::unique_ptr<VariableEntry>> variables_;
    // Shared so that a function that removes itself while it runs is not
    // deleted under its own feet.
    std::vector<std::shared_ptr<RegisteredConsoleFun>> functions_;
    ConsoleOutputCallback output_callback_;
    std::unique_ptr<RegisteredFpGroup> global_group_;
};

unsigned GetLongevity(Console*);

using ConsoleSingleton = Loki::SingletonHolder<Console, Loki::CreateUsingNew, Loki::SingletonWithLongevity>;

template<class T>
void Console::addVariable(const std::string& name, T* variable, RegisteredFpGroup& group)
{
    const std::string unique = makeUniqueVariableName(name);
    addVariableValue(unique, std::make_unique<TextValuePointer<T>>(unique, variable), group);
}
