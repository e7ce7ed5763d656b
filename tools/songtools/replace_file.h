#pragma once

#include <string>

// Moves a finished file over its target in one step, replacing a target that
// exists. The C library's rename does that on POSIX systems but fails on
// Windows whenever the target exists, so a second render or compile to the
// same output would fail there.

// True on success; on failure errno tells why and both files stay as they were.
bool replaceFile(const char* from, const char* to);

// Writes bytes to path + ".partial" and moves that over path, so that a
// failed write never leaves a partial file under the chosen name. True on
// success; on failure the temporary file is removed.
bool writeFileReplacing(const std::string& path, const std::string& bytes);
