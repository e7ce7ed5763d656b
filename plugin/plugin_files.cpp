#include "plugin/plugin_files.h"

#include <sys/stat.h>

#include "tools/songtools/bounded_file.h"

namespace {

bool endsWith(std::string_view text, std::string_view end) {
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// At most `limit` bytes of `text`, cut at a character boundary of UTF-8.
std::string cut(std::string_view text, size_t limit) {
    if (text.size() <= limit) return std::string(text);
    size_t end = limit;
    while (end > 0 && (uint8_t(text[end]) & 0xC0) == 0x80) --end;
    return std::string(text.substr(0, end)) + "...";
}

}  // namespace

bool namesBankFile(std::string_view path) {
    if (path.empty() || path.back() == '/' || endsWith(path, ".ttl")) return false;
    struct stat status {};
    return ::stat(std::string(path).c_str(), &status) != 0 || !S_ISDIR(status.st_mode);
}

BankFileText readBankFile(const std::string& path) {
    BankFileText result;
    // The type is checked before the file is opened: opening a FIFO would
    // wait for a writer, and reading a device may never end.
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
        result.error = path + " is not a regular file";
        return result;
    }
    BoundedFile file = readBoundedFile(path);
    if (!file.ok) {
        result.error = file.error;
        return result;
    }
    result.text.assign(file.bytes.begin(), file.bytes.end());
    result.ok = true;
    return result;
}

std::vector<std::string> errorReport(std::string_view what, const std::vector<SourceError>& errors) {
    std::vector<std::string> lines;
    const std::string name = cut(what, kReportedErrorBytes);
    for (size_t i = 0; i < errors.size() && i < kReportedErrors; ++i)
        lines.push_back(name + ", line " + std::to_string(errors[i].line) + ": " +
                        cut(errors[i].message, kReportedErrorBytes));
    if (errors.size() > kReportedErrors)
        lines.push_back(name + ": " + std::to_string(errors.size() - kReportedErrors) + " more errors");
    return lines;
}
