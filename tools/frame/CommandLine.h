// The pieces of the tools' command lines that they share.
#ifndef HALVANE_TOOLS_COMMAND_LINE_H
#define HALVANE_TOOLS_COMMAND_LINE_H

#include <string>
#include <vector>

#include "Bands.h"
#include "OptionTable.h"

namespace tools {

// The sample rates the library serves on every platform.
constexpr long kMinRate = 8000;
constexpr long kMaxRate = 384000;

// The longest run --seconds asks for: a year, far inside the steady clock's range (its
// nanoseconds overflow after about 292 years from its start).
constexpr double kMaxSeconds = 365.0 * 24 * 3600;

// Each reads an option's value; on failure returns false and says why in `error`, in
// one line that names the option.
bool ParseRate(const std::string& text, int& rate, std::string& error);
bool ParseSeconds(const std::string& text, double& seconds, std::string& error);
bool ParseGate(const std::string& text, double& gate, std::string& error);

// Splits "--name=value" into its parts; "--name" alone leaves `value` empty and
// `hasValue` false.
void SplitOption(const std::string& argument, std::string& name, std::string& value, bool& hasValue);

// The options both programs have, each added to `table` over the field it sets. Where
// the programs describe one differently, the description is given.
void AddListAndDevice(OptionTable& table, bool& list, std::string& device);
// --app NAME: the application to wait for and follow (OpenCapture).
void AddApp(OptionTable& table, std::string& app);
void AddRate(OptionTable& table, int& rate);
void AddBands(OptionTable& table, std::vector<Bar>& bars, const std::string& help);
void AddGate(OptionTable& table, double& gate, const std::string& help);
void AddSeconds(OptionTable& table, double& seconds, const std::string& help);
void AddVersionAndHelp(OptionTable& table, bool& version, bool& help);

}  // namespace tools

#endif
