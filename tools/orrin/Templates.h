// The starter files `orrin new` writes, compiled into the program.
#pragma once

#include <span>
#include <string_view>

namespace orrin::cli {

struct TemplateFile {
    std::string_view name;
    std::string_view text;
};

std::span<const TemplateFile> templateFiles();

}  // namespace orrin::cli
