// The vek command's arguments, read as the option table declares them:
// positional arguments, --name value options and flags, each value checked
// against its declaration. Every refusal is an OptionError (bad usage).

#ifndef VEK_OPTIONS_COMMAND_ARGUMENTS_H
#define VEK_OPTIONS_COMMAND_ARGUMENTS_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "workflow/options/given_options.h"
#include "workflow/options/option_table.h"

namespace vek {

// The short options every command shares, each standing for its long name
// (the letters of the option table): -o --out, -j --jobs, -q --quiet,
// -v --verbose, -h --help.
struct ShortOption {
    char letter;
    const char* name;
};
const std::vector<ShortOption>& shortOptions();

// The arguments of one subcommand: positional arguments and --name value
// options, in any order; "--name=value" works as well. Flags take no value.
// A short option (see shortOptions) is its long name, taken only where the
// command has that long name: "-o FILE", "-o=FILE" or "-oFILE", "-q". A
// negative number ("-1", "-0.5") is never an option: it is the value of the
// option before it, or else a positional argument.
class Arguments {
public:
    // argv[0] is the command's name (for the messages). valueOptions: names
    // (without "--") that take a value; flags: names that do not. Any other
    // option is a OptionError; -h, --help and --help-all are always there.
    Arguments(int argc, char** argv, const std::vector<std::string>& valueOptions,
              const std::vector<std::string>& flags);
    // The options the table declares for command (one CommandBit).
    Arguments(int argc, char** argv, unsigned command);

    const std::vector<std::string>& positional() const { return positional_; }
    bool has(const std::string& name) const;
    // The option's value; fallback when it was not given.
    std::string value(const std::string& name, const std::string& fallback = "") const;
    bool wantsHelp() const { return help_; }
    // --help-all: the page with every option, where --help shows the common ones.
    bool wantsEveryOption() const { return helpAll_; }

    // The command of the table this was read for; 0 for given lists.
    unsigned command() const { return command_; }

private:
    void read(int argc, char** argv, const std::vector<std::string>& valueOptions,
              const std::vector<std::string>& flags);

    unsigned command_ = 0;
    std::vector<std::string> positional_;
    std::vector<std::pair<std::string, std::string>> options_;
    bool help_ = false;
    bool helpAll_ = false;
};

// The option table's value and flag names of a command (one CommandBit),
// without "--"; -h and --help are not among them.
std::vector<std::string> declaredValueOptions(unsigned command);
std::vector<std::string> declaredFlags(unsigned command);

// The declaration of an option of the command args were read for.
const OptionDeclaration& declaredOption(const Arguments& args, const std::string& name);
// The option's value (or fallback when it was not given) checked against
// its declaration; a OptionError with the table's message.
OptionValue checkedOption(const Arguments& args, const std::string& name,
                          const std::string& fallback = "");

// The options args holds, for the spec builders (workflow/specs); args
// must outlive the result.
GivenOptions givenOptions(const Arguments& args);

// The option's value, or the table's default when it was not given.
std::string valueOrDefault(const Arguments& args, const std::string& name);
// A count option (--jobs, --seeds, ...) checked against its declaration.
int32_t checkedCount(const Arguments& args, const std::string& name);

// Numbers from option values; a OptionError names the option on failure.
double parseDouble(const std::string& option, const std::string& text);
int64_t parseInteger(const std::string& option, const std::string& text);
// A comma-separated list of numbers, e.g. "0.01,0.03".
std::vector<double> parseDoubleList(const std::string& option, const std::string& text);
std::vector<std::string> splitList(const std::string& text, char separator = ',');
}  // namespace vek

#endif
