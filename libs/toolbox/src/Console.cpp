/*
 * Runs typed command lines against functions and variables registered by name, and returns the
 * reply as text. The first word of a line picks the function and the rest become its arguments;
 * the built-in set, show and plot commands take this same path to reach the variable list.
 * Registering stores an entry here and puts a handle with the same name into the caller's group.
 * Completion reads the same two lists. Plotted variables are also known to the VariableWatcher, so
 * removing a variable has to clear it there too.
 */
#include "Console.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>

#include "ConsoleFunFp.h"
#include "ConsoleVariableFp.h"
#include "Exception.h"
#include "GraphedVar.h"
#include "Log.h"
#include "LogText.h"
#include "RegisteredConsoleFun.h"
#include "RegisteredFpGroup.h"
#include "Tokenizer.h"
#include "VariableWatcher.h"

// Pairs the name that lookups compare with the value object, which the entry owns and which does
// its own printing and parsing.
struct Console::VariableEntry
{
    std::string name;
    std::unique_ptr<TextValue> value;
};

namespace
{
const char* const INVALID_ARGUMENTS = "Invalid number of arguments.";
const char* const VARIABLE_UNKNOWN = "Variable unknown.";
const char* const MASK = "***";

std::vector<std::string> splitWords(const std::string& line)
{
    std::vector<std::string> words;
    Tokenizer tokenizer(line, ' ');
    while (!tokenizer.isEmpty())
    {
        words.push_back(tokenizer.getNextToken());
    }
    return words;
}

bool startsWith(const std::string& s, const std::string& prefix)
{
    // compare clips the range to the length of s, so a shorter s is simply unequal, and an empty
    // prefix matches every string.
    return s.compare(0, prefix.size(), prefix) == 0;
}

std::string withSuffix(const std::string& name, unsigned number)
{
    return name + "(" + std::to_string(number) + ")";
}
} // namespace

std::vector<std::string> emptyCompletionList(const ConsoleArguments&) { return {}; }

unsigned GetLongevity(Console*) { return 11; }

Console& Console::instance() { return ConsoleSingleton::Instance(); }

// Must not write to the log: the log creates the console on its first write.
Console::Console() : self_(this, [](Console*) {}), global_group_(std::make_unique<RegisteredFpGroup>())
{
    // Variables are removed from the watcher when they are deregistered, also
    // at exit; creating it now means that never happens during exit handling.
    VariableWatcher::instance();
    // One completion serves all three commands, since each takes a variable name as its first
    // argument.
    const ConsoleCompletion variableNames = [this](const ConsoleArguments& args) {
        return completeVariableName(args);
    };
    addFunction(
        "set", [this](const ConsoleArguments& args) { return setCommand(args); }, variableNames,
        *global_group_);
    addFunction(
        "show", [this](const ConsoleArguments& args) { return showCommand(args); }, variableNames,
        *global_group_);
    addFunction(
        "plot", [this](const ConsoleArguments& args) { return plotCommand(args); }, variableNames,
        *global_group_);
}

Console::~Console()
{
    global_group_->deregisterAllOfType(ConsoleFunFp(std::string(), std::weak_ptr<Console>()));
    global_group_->deregisterAllOfType(ConsoleVariableFp(std::string(), std::weak_ptr<Console>()));

    // What is left belongs to owners that outlived the console or never
    // deregistered; name them so they can be found.
    for (const auto& entry : variables_)
    {
        std::cerr << "Deleting still registered console variable " << entry->name << "\n";
    }
    variables_.clear();
    for (const auto& function : functions_)
    {
        std::cerr << "Deleting still registered console function " << function->getName() << "\n";
    }
    functions_.clear();

    global_group_->deregisterAll();
    output_callback_ = nullptr;
}

// A taken name gets a number instead of being refused. Handle and entry both carry the resulting
// name, so that a removal by that name finds this very function.
void Console::addFunction(const std::string& name, ConsoleFunction function, ConsoleCompletion completion,
                          RegisteredFpGroup& group)
{
    const std::string unique = makeUniqueFunctionName(name);
    group.add(std::make_unique<ConsoleFunFp>(unique, self_));
    functions_.push_back(
        std::make_shared<RegisteredConsoleFunWithArgs>(unique, std::move(function), std::move(completion)));
}

void Console::addFunctionWithoutArgs(const std::string& name, std::function<void()> function,
                                     RegisteredFpGroup& group)
{
    group.add(std::make_unique<ConsoleFunFp>(name, self_));
    functions_.push_back(std::make_shared<RegisteredConsoleFunWithoutArgs<void>>(name, std::move(function)));
}

// Expects a name that is already unique, as makeUniqueVariableName returns it: lookups stop at the
// first match, so a second entry of the same name could not be reached.
void Console::addVariableValue(const std::string& uniqueName, std::unique_ptr<TextValue> value,
                               RegisteredFpGroup& group)
{
    group.add(std::make_unique<ConsoleVariableFp>(uniqueName, self_));
    variables_.push_back(std::unique_ptr<VariableEntry>(new VariableEntry{uniqueName, std::move(value)}));
}

void Console::removeFunction(const std::string& name)
{
    const int index = findFunction(name);
    if (index >= 0)
    {
        functions_.erase(functions_.begin() + index);
    }
}

void Console::removeVariable(const std::string& name)
{
    const int index = findVariable(name);
    if (index < 0)
    {
        return;
    }
    // plotCommand hands the watcher the value object itself, so the watcher has to drop it before
    // the entry that owns it is erased.
    VariableWatcher& watcher = VariableWatcher::instance();
    if (watcher.contains(name))
    {
        watcher.remove(name);
    }
    variables_.erase(variables_.begin() + index);
}

// Tries the plain name, then (1), (2) and so on until one is free: with "reset" and "reset(1)"
// taken, the result is "reset(2)". A number freed by a removal is used again.
std::string Console::makeUniqueFunctionName(const std::string& name) const
{
    if (findFunction(name) < 0)
    {
        return name;
    }
    unsigned number = 1;
    while (findFunction(withSuffix(name, number)) >= 0)
    {
        ++number;
    }
    return withSuffix(name, number);
}

// Numbers like makeUniqueFunctionName but looks at variables alone, so a function and a variable
// may share a name.
std::string Console::makeUniqueVariableName(const std::string& name) const
{
    if (findVariable(name) < 0)
    {
        return name;
    }
    unsigned number = 1;
    while (findVariable(withSuffix(name, number)) >= 0)
    {
        ++number;
    }
    return withSuffix(name, number);
}

// Compares whole names, with case. The index is good only until the list changes; -1 means no
// match.
int Console::findFunction(const std::string& name) const
{
    for (size_t i = 0; i < functions_.size(); ++i)
    {
        if (functions_[i]->getName() == name)
        {
            return static_cast<int>(i);
        }
    }
    return -1;
}

int Console::findVariable(const std::string& name) const
{
    for (size_t i = 0; i < variables_.size(); ++i)
    {
        if (variables_[i]->name == name)
        {
            return static_cast<int>(i);
        }
    }
    return -1;
}

std::vector<size_t> Console::findVariablesWithPrefix(const std::string& prefix) const
{
    std::vector<size_t> found;
    for (size_t i = 0; i < variables_.size(); ++i)
    {
        if (startsWith(variables_[i]->name, prefix))
        {
            found.push_back(i);
        }
    }
    return found;
}

std::string Console::executeCommand(const std::string& line)
{
    std::vector<std::string> words = splitWords(line);
    if (words.empty())
    {
        return std::string();
    }

    // From here on the history, the unknown-command reply and the error log use the masked line,
    // while the function still receives the words as typed.
    const std::string safeLine = maskSecrets(line);
    history_.push_back(safeLine);
    // The cursor is put on the newest entry, so the next getPreviousCommand returns this line,
    // even if the command turns out to be unknown.
    history_index_ = static_cast<int>(history_.size()) - 1;

    const int index = findFunction(words.front());
    if (index < 0)
    {
        return safeLine + ": Unknown command. Use TAB for autocompletion.";
    }
    // Functions get their arguments without their own name: "set a 5" arrives as "a" and "5".
    words.erase(words.begin());

    // Keeps the function alive should it deregister itself while it runs.
    const std::shared_ptr<RegisteredConsoleFun> function = functions_[index];
    // Only an Exception becomes a reply; anything else thrown by the function passes on to the
    // caller.
    try
    {
        return function->execute(words);
    }
    catch (Exception& e)
    {
        e.addHistory("Console::executeCommand(" + logText(safeLine) + ")");
        s_log << Log::error << e << "\n";
        // Listeners get a pointer to the caught exception, which is gone once this handler ends,
        // so they must not keep it.
        fireEvent(0, &e);
        return e.getOriginalMessage();
    }
}

// Reads at the cursor first and then steps back, wrapping from the oldest entry to the newest:
// after a, b and c were executed, four calls give c, b, a, c.
std::string Console::getPreviousCommand()
{
    if (history_.empty())
    {
        return std::string();
    }
    const std::string command = history_[history_index_];
    history_index_ = history_index_ == 0 ? static_cast<int>(history_.size()) - 1 : history_index_ - 1;
    return command;
}

// Shares the cursor with getPreviousCommand and also reads before it moves: right after a, b and c
// were executed, it gives c and then wraps to a.
std::string Console::getNextCommand()
{
    if (history_.empty())
    {
        return std::string();
    }
    const std::string command = history_[history_index_];
    history_index_ = history_index_ + 1 >= static_cast<int>(history_.size()) ? 0 : history_index_ + 1;
    return command;
}

// Extends line in place as far as the choice is clear and returns the candidates still to choose
// from. The first word is matched against the function names; once it is complete and the only
// match, that function's own completion handles the arguments.
std::vector<std::string> Console::autoComplete(std::string& line)
{
    std::vector<std::string> words = splitWords(line);
    if (words.empty())
    {
        std::vector<std::string> names;
        for (const auto& function : functions_)
        {
            names.push_back(function->getName());
        }
        return names;
    }

    std::vector<std::shared_ptr<RegisteredConsoleFun>> matches;
    for (const auto& function : functions_)
    {
        if (startsWith(function->getName(), words.front()))
        {
            matches.push_back(function);
        }
    }

    if (matches.empty())
    {
        return {};
    }
    if (matches.size() > 1)
    {
        std::vector<std::string> names;
        for (const auto& function : matches)
        {
            names.push_back(function->getName());
        }
        completeCommonPrefix(line, names);
        return names;
    }

    const std::string& name = matches.front()->getName();
    // The function name is finished first; its arguments are left to a later call.
    if (words.front() != name)
    {
        line = name + " ";
        return {};
    }

    if (line == name)
    {
        line += " ";
    }
    words.erase(words.begin());
    std::vector<std::string> candidates = matches.front()->complete(words);
    if (candidates.empty())
    {
        return {};
    }
    // The argument starts after the name and its blank; further blanks typed
    // before it would otherwise shift the shared continuation.
    const size_t nameEnd = line.find(name) + name.size();
    // substr throws for a start beyond the end, which min prevents when the line stops right after
    // the name.
    std::string partial = line.substr(std::min(nameEnd + 1, line.size()));
    // For blanks alone the search gives npos, so everything is erased and the partial argument is
    // empty.
    partial.erase(0, partial.find_first_not_of(' '));
    completeCommonPrefix(partial, candidates);
    line = name + " " + partial;
    // A single candidate has already been written into line, so only a real choice is returned.
    return candidates.size() > 1 ? candidates : std::vector<std::string>();
}

// Appends what all candidates share beyond the length of partial, relying on them to begin with
// partial. With "ph" and the candidates "physics.fps" and "physics.gravity" it becomes "physics.";
// a lone candidate is filled in whole and followed by a blank.
void Console::completeCommonPrefix(std::string& partial, const std::vector<std::string>& candidates)
{
    if (candidates.empty())
    {
        return;
    }
    const size_t start = partial.size();
    const std::string& first = candidates.front();
    if (candidates.size() == 1)
    {
        // Completion functions of other owners need not honour the prefix;
        // never read past the candidate's end.
        if (first.size() > start)
        {
            partial += first.substr(start);
        }
        partial += ' ';
        return;
    }
    for (size_t pos = start; pos < first.size(); ++pos)
    {
        const char c = first[pos];
        const bool shared =
            std::all_of(candidates.begin() + 1, candidates.end(),
                        [pos, c](const std::string& other) { return other.size() > pos && other[pos] == c; });
        if (!shared)
        {
            break;
        }
        partial += c;
    }
}

std::vector<std::string> Console::completeVariableName(const ConsoleArguments& args) const
{
    // A second argument means that the value is being typed, for which there is nothing to offer.
    if (args.size() >= 2)
    {
        return {};
    }

    std::vector<size_t> matches;
    if (args.empty())
    {
        for (size_t i = 0; i < variables_.size(); ++i)
        {
            matches.push_back(i);
        }
    }
    else
    {
        matches = findVariablesWithPrefix(args.front());
    }

    // Until a dot is typed, names are cut at their first dot and the set merges equal ones:
    // "net.host", "net.port" and "view.fov" are offered as "net" and "view". If only one group is
    // left, the full names are returned instead.
    const bool partialHasDot = !args.empty() && args.front().find('.') != std::string::npos;
    std::vector<std::string> names;
    std::set<std::string> keys;
    for (size_t index : matches)
    {
        const std::string& name = variables_[index]->name;
        names.push_back(name);
        keys.insert(partialHasDot ? name : name.substr(0, name.find('.')));
    }

    if (keys.size() > 1)
    {
        return std::vector<std::string>(keys.begin(), keys.end());
    }
    // A fully typed name that is the only match comes back with its current value, so completing
    // "set view.fov" puts that value on the line, ready to be edited.
    if (names.size() == 1 && !args.empty() && args.front() == names.front())
    {
        std::ostringstream text;
        variables_[matches.front()]->value->print(text);
        return {names.front() + " " + text.str()};
    }
    return names;
}

void Console::print(const std::string& text)
{
    // Without a callback the text is dropped.
    if (output_callback_)
    {
        output_callback_(text);
    }
}

void Console::setOutputCallback(ConsoleOutputCallback callback) { output_callback_ = std::move(callback); }

std::string Console::showCommand(const ConsoleArguments& args)
{
    if (args.size() != 1)
    {
        return INVALID_ARGUMENTS;
    }
    const int index = findVariable(args.front());
    if (index < 0)
    {
        return VARIABLE_UNKNOWN;
    }
    std::ostringstream text;
    variables_[index]->value->print(text);
    return text.str();
}

std::string Console::setCommand(const ConsoleArguments& args)
{
    if (args.empty())
    {
        return INVALID_ARGUMENTS;
    }
    const std::string& name = args.front();
    const int index = findVariable(name);
    // The name is checked before the value is asked for, so "set" with an unknown name and no
    // value answers that the variable is unknown.
    if (index < 0)
    {
        return VARIABLE_UNKNOWN;
    }
    if (args.size() < 2)
    {
        return INVALID_ARGUMENTS;
    }

    // The remaining words are joined again, so that a value may have several parts: "set color 1 0
    // 0" hands "1 0 0 " to the parser.
    std::string value;
    for (size_t i = 1; i < args.size(); ++i)
    {
        value += args[i] + " ";
    }
    std::istringstream in(value);
    try
    {
        variables_[index]->value->fromString(in);
    }
    catch (Exception& e)
    {
        // A value that fails to parse is answered with the message alone; the line that logs the
        // change is not reached.
        return e.getMessage();
    }
    s_log << "Set " << name << " to " << (isSecretName(name) ? std::string(MASK) : logText(value)) << "\n";
    return std::string();
}

// Works as a switch: the first call for a variable starts its graph, the next one removes it.
std::string Console::plotCommand(const ConsoleArguments& args)
{
    if (args.size() != 1)
    {
        return INVALID_ARGUMENTS;
    }
    const int index = findVariable(args.front());
    if (index < 0)
    {
        return VARIABLE_UNKNOWN;
    }
    VariableWatcher& watcher = VariableWatcher::instance();
    if (watcher.contains(args.front()))
    {
        watcher.remove(args.front());
    }
    else
    {
        watcher.add(*variables_[index]->value);
    }
    return std::string();
}

// Writes the names of the graphed variables separated by blanks, the form that restoreState reads
// back word by word.
void Console::storeState(const std::string& fileName) const
{
    const VariableWatcher& watcher = VariableWatcher::instance();
    if (watcher.getGraphs().empty())
    {
        return;
    }
    std::ofstream out(fileName, std::ios::out | std::ios::trunc);
    for (const auto& graph : watcher.getGraphs())
    {
        out << graph->getName() << " ";
    }
    // Closing flushes the buffer, so the check after it also catches a write that fails only then,
    // as well as a file that could not be opened.
    out.close();
    if (!out)
    {
        s_log << Log::error << "Console::storeState: could not write the graphed variables to " << fileName
              << "\n";
    }
}

void Console::restoreState(const std::string& fileName)
{
    std::ifstream in(fileName);
    std::string name;
    while (in >> name)
    {
        // plotCommand would switch off a variable that is already graphed, so those are skipped.
        // Its reply is ignored: a name not registered yet is passed over, so variables must be
        // registered before this runs.
        if (!VariableWatcher::instance().contains(name))
        {
            plotCommand({name});
        }
    }
}

// Looks for "passw" anywhere in the word and in any case, so "Passwd" and "net.PASSWORD" both
// count.
bool Console::isSecretName(const std::string& word)
{
    std::string lower(word);
    // tolower is undefined for negative values other than EOF, hence the unsigned char parameter.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower.find("passw") != std::string::npos;
}

// Hides everything after the first secret word, not just the next one: "set net.password abc def"
// becomes "set net.password ***". A line without such a word, or with nothing behind it, comes
// back unchanged.
std::string Console::maskSecrets(const std::string& line)
{
    // Wider than the tokenizer's blank: the history keeps the whole line,
    // also what follows a line feed.
    static const char* const SEPARATORS = " \t\r\n\v\f";
    size_t pos = 0;
    for (;;)
    {
        const size_t begin = line.find_first_not_of(SEPARATORS, pos);
        if (begin == std::string::npos)
        {
            return line;
        }
        // For the last word the search gives npos; min turns that into the line's end, from where
        // the next round finds no word and the loop ends.
        const size_t end = std::min(line.find_first_of(SEPARATORS, begin), line.size());
        if (isSecretName(line.substr(begin, end - begin)))
        {
            if (line.find_first_not_of(SEPARATORS, end) == std::string::npos)
            {
                return line;
            }
            return line.substr(0, end) + " " + MASK;
        }
        pos = end;
    }
}
