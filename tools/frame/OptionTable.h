// One table of a program's options: the command line is read from it, a configuration
// file of the same options too, and --help's option lines (and so the manual page,
// which is made from --help) are written from it.
#ifndef HALVANE_TOOLS_OPTION_TABLE_H
#define HALVANE_TOOLS_OPTION_TABLE_H

#include <functional>
#include <string>
#include <vector>

namespace tools {

class OptionTable {
public:
    enum class Takes {
        Nothing,     // a flag
        Value,       // --name VALUE or --name=VALUE
        MaybeValue,  // --name, --name=VALUE, or --name VALUE when VALUE is no option
    };

    // Applies one option: `value` is empty and `given` false where none was given. On
    // failure returns false and says why in `error` (the option's name is put before it).
    using Applier = std::function<bool(const std::string& value, bool given, std::string& error)>;

    struct Option {
        std::string name;   // "--rate"
        std::string alias;  // "-h", or empty
        Takes takes = Takes::Nothing;
        std::string value;   // what --help calls the value: "HZ"
        std::string help;    // the description as --help shows it, its lines joined by '\n'
        bool inFile = true;  // may stand in a configuration file
        Applier apply;
    };

    // One option as given: on the command line or a line of a configuration file.
    struct Setting {
        const Option* option;
        std::string value;
        bool given;         // a value was given
        std::string where;  // "FILE:LINE: " for a file's line; empty on the command line
    };

    void Add(Option option) { options_.push_back(std::move(option)); }

    // Reads the arguments and applies them in order. On failure returns false and says
    // why in `error`, in one line that names the option.
    bool Parse(int argc, const char* const* argv, std::string& error) const;

    // The two steps of Parse: the arguments read into settings (an unknown option, a
    // missing value or one too many fails here), then the settings applied in order.
    bool Read(int argc, const char* const* argv, std::vector<Setting>& settings, std::string& error) const;
    bool Apply(const std::vector<Setting>& settings, std::string& error) const;

    // Reads a configuration file's text into settings: one option a line, its name
    // without the dashes, as "fps = 50", or "quiet" alone for a flag; blank lines and
    // lines beginning with '#' are skipped. A failure names FILE:LINE (`file` is what
    // names the file), as does a failure of Apply on one of its settings.
    bool ReadFile(const std::string& text, const std::string& file, std::vector<Setting>& settings,
                  std::string& error) const;

    // The option lines of --help: each option's name and value, and its description in
    // a column beside them.
    std::string Help() const;

private:
    const Option* Find(const std::string& name) const;

    std::vector<Option> options_;
};

}  // namespace tools

#endif
