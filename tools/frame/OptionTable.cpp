/*
 * Reads options from arguments or from a file's text into a list of settings, then applies that
 * list in order. Reading checks names and whether a value is present; the value itself is judged
 * by the option's applier in Apply. Settings point into the table's own vector, so every Add must
 * come before reading, and the table must stay in place until the settings are applied. Help is
 * written from the same entries.
 */
#include "OptionTable.h"

#include "CommandLine.h"

namespace tools {

namespace {

// The description column of --help.
constexpr std::size_t kColumn = 21;

std::string Trim(const std::string& text) {
    const std::string::size_type first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return std::string();
    const std::string::size_type last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

}  // namespace

// The test for an empty alias matters: without it an empty argument would match the first option
// that has no alias.
const OptionTable::Option* OptionTable::Find(const std::string& name) const {
    for (const Option& option : options_)
        if (name == option.name || (!option.alias.empty() && name == option.alias)) return &option;
    return nullptr;
}

bool OptionTable::Read(int argc, const char* const* argv, std::vector<Setting>& settings,
                       std::string& error) const {
    // Reading starts at index 0, so the caller passes the arguments without the program's name.
    for (int i = 0; i < argc; ++i) {
        std::string name, value;
        bool hasValue = false;
        SplitOption(argv[i], name, value, hasValue);
        const Option* option = Find(name);
        if (!option) {
            error = !name.empty() && name[0] == '-' ? "unknown option: " + name
                                                    : "unexpected argument: '" + name + "'";
            return false;
        }
        // The next argument is taken whatever it looks like, which lets "--gate -60" work although
        // the value begins with a dash.
        if (option->takes == Takes::Value && !hasValue) {
            if (i + 1 >= argc) {
                error = name + " needs a value";
                return false;
            }
            value = argv[++i];
            hasValue = true;
        } else if (option->takes == Takes::MaybeValue && !hasValue && i + 1 < argc && argv[i + 1][0] != '-') {
            // The value is optional: a next argument that is no option is it.
            value = argv[++i];
            hasValue = true;
        } else if (option->takes == Takes::Nothing && hasValue) {
            error = name + " takes no value";
            return false;
        }
        settings.push_back({option, value, hasValue, std::string()});
    }
    return true;
}

// Stops at the first refusal, and the settings before it stay applied. When an option is given
// twice, its applier runs twice, so for one that simply assigns, the later value stands.
bool OptionTable::Apply(const std::vector<Setting>& settings, std::string& error) const {
    for (const Setting& setting : settings) {
        std::string why;
        if (setting.option->apply(setting.value, setting.given, why)) continue;
        // The parsers of CommandLine.h name the option themselves.
        const std::string& name = setting.option->name;
        // A reason that begins with the name is kept, as in "--rate: out of range"; "empty device
        // name" becomes "--device: empty device name".
        error = setting.where + (why.compare(0, name.size(), name) == 0 ? why : name + ": " + why);
        return false;
    }
    return true;
}

bool OptionTable::Parse(int argc, const char* const* argv, std::string& error) const {
    std::vector<Setting> settings;
    // Apply runs only if the whole command line was read, so an unknown option at the end leaves
    // every variable untouched.
    return Read(argc, argv, settings, error) && Apply(settings, error);
}

bool OptionTable::ReadFile(const std::string& text, const std::string& file, std::vector<Setting>& settings,
                           std::string& error) const {
    std::string::size_type start = 0;
    // The number goes up for skipped lines too, so it matches what an editor shows.
    for (int number = 1; start < text.size(); ++number) {
        const std::string::size_type end = text.find('\n', start);
        // The last line may lack its '\n'. Trim also removes '\r', so text with Windows line
        // endings reads the same.
        const std::string line =
            Trim(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        start = end == std::string::npos ? text.size() : end + 1;
        if (line.empty() || line[0] == '#') continue;
        const std::string where = file + ":" + std::to_string(number) + ": ";
        const std::string::size_type equals = line.find('=');
        // Without a '=', `equals` is npos and substr takes the whole line, which is how a bare
        // flag name is read.
        const std::string key = Trim(line.substr(0, equals));
        const bool hasValue = equals != std::string::npos;
        const std::string value = hasValue ? Trim(line.substr(equals + 1)) : std::string();
        const Option* option = key.empty() || key[0] == '-' ? nullptr : Find("--" + key);
        // An option with inFile false gets the same message as a name that doesn't exist.
        if (!option || !option->inFile) {
            error = where + "unknown option '" + key + "'";
            return false;
        }
        if (option->takes == Takes::Value && !hasValue) {
            error = where + key + " needs a value (" + key + " = " + option->value + ")";
            return false;
        }
        if (option->takes == Takes::Nothing && hasValue) {
            error = where + key + " takes no value";
            return false;
        }
        // `where` travels with the setting, so Apply can still name the line when it refuses the
        // value later.
        settings.push_back({option, value, hasValue, where});
    }
    return true;
}

std::string OptionTable::Help() const {
    std::string text;
    for (const Option& option : options_) {
        std::string term = "  " + (option.alias.empty() ? std::string() : option.alias + ", ") + option.name;
        if (option.takes == Takes::Value) term += " " + option.value;
        if (option.takes == Takes::MaybeValue) term += " [" + option.value + "]";
        // "  --rate HZ" has 11 characters and gets 10 spaces, which puts the description at column
        // 21. A term longer than 19 characters gets two spaces, and its first description line
        // starts further right.
        term += term.size() + 2 <= kColumn ? std::string(kColumn - term.size(), ' ') : std::string(2, ' ');
        text += term;
        std::string::size_type start = 0;
        for (;;) {
            const std::string::size_type end = option.help.find('\n', start);
            // Only lines after the first are indented here; the first follows the term, which
            // already ends in padding.
            if (start > 0) text += std::string(kColumn, ' ');
            text +=
                option.help.substr(start, end == std::string::npos ? std::string::npos : end - start) + "\n";
            if (end == std::string::npos) break;
            start = end + 1;
        }
    }
    return text;
}

}  // namespace tools
