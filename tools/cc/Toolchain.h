// Where the GNU programs of a tool chain are and how they are named.
#pragma once

#include <string>
#include <vector>

namespace orrin::cc {

class Toolchain {
public:
    // `prefix` is put before every program name ("arm-none-eabi-" + "gcc");
    // `directory`, when not empty, is searched as DIR/bin and DIR before PATH.
    Toolchain(std::string prefix, std::string directory);

    // The path (or PATH name) to run for a program of the tool chain.
    std::string program(const std::string& name) const;
    // Whether the C compiler can be found at all.
    bool available() const;
    // Throws CcError "<prefix>gcc not found: ..." when it cannot.
    void requireCompiler() const;

    const std::string& prefix() const { return prefix_; }

private:
    std::string prefix_;
    std::string directory_;
};

// The directory of PATH holding an executable `name`, or empty.
std::string findInPath(const std::string& name);

}  // namespace orrin::cc
