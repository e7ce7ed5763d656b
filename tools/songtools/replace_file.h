#pragma once
// Writing the offline tools' outputs (render, songc, bitcheck, the plugin's
// export) so that nothing is ever destroyed by a write that fails or by a
// name chosen carelessly.
//
// A regular file, or a name where nothing is yet, is written into a new
// temporary file beside it and moved over it only when complete: the target
// changes in one step or not at all. The temporary file is created
// exclusively under a fresh random name (never following a link someone
// left there, never meeting another run's file), with the mode a newly
// created file gets (0666 less the umask), and its name is kept short of the
// longest file name, whatever the target's name. A target that is a
// symbolic link to a regular file is replaced where the link points: the
// link stays and the file it names gets the new content, as an ordinary
// write through the link would give.
//
// A device, a pipe or a socket (also reached through a link, as /dev/stdout
// is) is never replaced: it is written directly and its errors are reported
// (/dev/full fails with "No space left on device", /dev/null swallows the
// bytes). "-" is standard output. A directory is refused.

#include <cstdio>
#include <string>

// Moves a finished file over its target in one step, replacing a target that
// exists. The C library's rename does that on POSIX systems but fails on
// Windows whenever the target exists, so a second render or compile to the
// same output would fail there. True on success; on failure errno tells why
// and both files stay as they were.
bool replaceFile(const char* from, const char* to);

// An output in progress, from openOutput to commitOutput or abandonOutput.
struct OutputFile {
    std::FILE* file = nullptr;  // where the bytes go
    // The file can seek back (to rewrite a header): a regular file, or a
    // device that accepts seeks; not a pipe or a terminal.
    bool seekable = false;
    std::string target;     // the name given, for messages
    std::string temporary;  // the temporary file beside the target; empty when written directly
    std::string replaced;   // what commitOutput moves the temporary file over
    std::string error;      // why the last step failed, naming the output
};

// Opens `path` for writing as described above. False with `out.error` set
// when the output cannot be opened; nothing is then left behind.
bool openOutput(const std::string& path, OutputFile& out);

// Flushes and closes the output and moves the temporary file over the
// target. False with `out.error` set (the write's own reason, such as
// "No space left on device") when any write, the flush or the move failed;
// the temporary file is then removed and the target is as it was.
bool commitOutput(OutputFile& out);

// Gives the output up: closes it and removes the temporary file.
void abandonOutput(OutputFile& out);

// Writes `bytes` to `path` through openOutput and commitOutput. True on
// success; otherwise `error` (when given) tells why, naming the output.
bool writeFileReplacing(const std::string& path, const std::string& bytes, std::string* error = nullptr);

// True when both names exist and are the same file: the same device and
// inode (on Windows the same volume and file index), also through symbolic
// and hard links. A tool refuses an output that is one of its inputs, which
// the write would destroy.
bool sameFile(const std::string& a, const std::string& b);

// For programs that write one output at a time (render, songc, bitcheck;
// not the plugin, whose host may write several at once): from now on the
// temporary file of an open output is removed when the process is ended by
// SIGINT, SIGTERM or SIGHUP, which then end it as they would have. SIGXFSZ
// is ignored, so that a write beyond the file size limit (ulimit -f) fails
// with "File too large" and the tool removes its temporary file and says so,
// instead of being killed with the file left behind.
void removeTemporaryOnSignals();
