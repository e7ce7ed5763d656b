#include "plugin/plugin_files.h"

#include <sys/stat.h>

namespace {

bool endsWith(std::string_view text, std::string_view end) {
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

}  // namespace

bool namesBankFile(std::string_view path) {
    if (path.empty() || path.back() == '/' || endsWith(path, ".ttl")) return false;
    struct stat status {};
    return ::stat(std::string(path).c_str(), &status) != 0 || !S_ISDIR(status.st_mode);
}
