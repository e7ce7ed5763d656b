#pragma once
// The files the plugin reads and writes when asked to: a bank loaded from a
// song source and a bank exported as one. Loading or exporting is an action
// of that moment; the plugin keeps no file name in its state, so a restore
// hands it back no name it saved. What a host makes of the empty name it
// did save (the state file itself, the state's folder, or nothing) names no
// file, and neither does any other Turtle file or folder.

#include <string>
#include <string_view>

// False for "", a folder and a Turtle file (a host's state or manifest).
bool namesBankFile(std::string_view path);
