#pragma once
// The files the plugin reads and writes when asked to: a bank loaded from a
// song source and a bank exported as one. Loading or exporting is an action
// of that moment; the plugin keeps no file name in its state, so a restore
// hands it back no name it saved. What a host makes of the empty name it
// did save (the state file itself, the state's folder, or nothing) names no
// file, and neither does any other Turtle file or folder.

#include <string>
#include <string_view>
#include <vector>

#include "tools/songtools/song_source.h"

// False for "", a folder and a Turtle file (a host's state or manifest).
bool namesBankFile(std::string_view path);

struct BankFileText {
    bool ok = false;
    std::string text;
    std::string error;  // why the file was refused, naming it
};

// A song source read whole: a regular file of at most the tools' input
// limit (64 MiB). A device, a FIFO or a larger file is refused at once.
BankFileText readBankFile(const std::string& path);

// The errors of a bank as lines for the host's log, at most
// kReportedErrors of them, each cut to kReportedErrorBytes, and one line
// that counts the rest: a bank full of errors never floods the log.
constexpr size_t kReportedErrors = 8;
constexpr size_t kReportedErrorBytes = 200;
std::vector<std::string> errorReport(std::string_view what, const std::vector<SourceError>& errors);
