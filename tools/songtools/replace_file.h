#pragma once
// Moves a finished file over its target in one step, replacing a target that
// exists. The C library's rename does that on POSIX systems but fails on
// Windows whenever the target exists, so a second render or compile to the
// same output would fail there.

// True on success; on failure errno tells why and both files stay as they were.
bool replaceFile(const char* from, const char* to);
